// A set of texts that any number of threads may use at once.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "utils/syncx/mutex.h"

namespace types {

class StringSet {
 public:
  StringSet() = default;
  StringSet(const StringSet&) = delete;
  StringSet& operator=(const StringSet&) = delete;

  void Store(std::string_view s);
  void Delete(std::string_view s);
  bool Exist(std::string_view s) const;
  // Every text, in byte order.
  std::vector<std::string> List() const;
  // Calls `f` for each text in byte order until it returns false. It walks a
  // snapshot taken at the call, so `f` may use the set itself.
  void Range(const std::function<bool(const std::string&)>& f) const;

 private:
  mutable syncx::SharedMutex mu_;
  std::set<std::string, std::less<>> items_ GUARDED_BY(mu_);
};

}  // namespace types
