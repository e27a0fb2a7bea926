/*
 * Keeps sorted strings behind a reader/writer lock: changes take it exclusively, lookups and
 * copies share it.
 */
#include "types/string_set.h"

namespace types {

void StringSet::Store(std::string_view s) {
  syncx::WriterLock lock(mu_);
  items_.emplace(s);
}

void StringSet::Delete(std::string_view s) {
  syncx::WriterLock lock(mu_);
  if (auto it = items_.find(s); it != items_.end()) items_.erase(it);
}

bool StringSet::Exist(std::string_view s) const {
  syncx::ReaderLock lock(mu_);
  return items_.find(s) != items_.end();
}

std::vector<std::string> StringSet::List() const {
  syncx::ReaderLock lock(mu_);
  return std::vector<std::string>(items_.begin(), items_.end());
}

void StringSet::Range(const std::function<bool(const std::string&)>& f) const {
  // List has released the lock before `f` first runs, so `f` may call Store or Delete without
  // deadlock.
  for (const std::string& s : List()) {
    if (!f(s)) return;
  }
}

}  // namespace types
