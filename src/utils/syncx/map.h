// A concurrent map from text keys to values.
//
// Every operation is atomic on its own; a Get followed by a Set is not (use
// LoadOrStore or CompareAndSwap where two callers may race on one key).
// Values are copied in and out, so V should be cheap to copy (a shared
// pointer, a small value). Compare-and-swap and compare-and-delete compare
// values with ==.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "utils/syncx/mutex.h"

namespace syncx {

template <class V>
class Map {
 public:
  Map() = default;
  Map(const Map&) = delete;
  Map& operator=(const Map&) = delete;

  // The value under `key`, or nothing.
  std::optional<V> Load(const std::string& key) const {
    ReaderLock lock(mu_);
    auto it = m_.find(key);
    if (it == m_.end()) return std::nullopt;
    return it->second;
  }

  // Stores `value` under `key`, replacing a previous one.
  void Store(const std::string& key, V value) { Swap(key, std::move(value)); }

  // The value under `key` when there is one (loaded = true); otherwise
  // stores `value` and returns it (loaded = false).
  std::pair<V, bool> LoadOrStore(const std::string& key, V value) {
    WriterLock lock(mu_);
    auto [it, inserted] = m_.try_emplace(key, std::move(value));
    return {it->second, !inserted};
  }

  // Removes the entry under `key` and returns its value, if there was one.
  std::optional<V> LoadAndDelete(const std::string& key) {
    WriterLock lock(mu_);
    auto it = m_.find(key);
    if (it == m_.end()) return std::nullopt;
    std::optional<V> old(std::move(it->second));
    m_.erase(it);
    return old;
  }

  void Delete(const std::string& key) { LoadAndDelete(key); }

  // Stores `value` under `key` and returns the value it replaced, if any.
  std::optional<V> Swap(const std::string& key, V value) {
    WriterLock lock(mu_);
    auto it = m_.find(key);
    if (it == m_.end()) {
      m_.emplace(key, std::move(value));
      return std::nullopt;
    }
    std::optional<V> old(std::move(it->second));
    it->second = std::move(value);
    return old;
  }

  // Replaces the value under `key` with `desired` when it is == `expected`;
  // true when it did.
  bool CompareAndSwap(const std::string& key, const V& expected, V desired) {
    WriterLock lock(mu_);
    auto it = m_.find(key);
    if (it == m_.end() || !(it->second == expected)) return false;
    it->second = std::move(desired);
    return true;
  }

  // Removes the entry under `key` when its value is == `expected`; true
  // when it did.
  bool CompareAndDelete(const std::string& key, const V& expected) {
    WriterLock lock(mu_);
    auto it = m_.find(key);
    if (it == m_.end() || !(it->second == expected)) return false;
    m_.erase(it);
    return true;
  }

  void Clear() {
    std::unordered_map<std::string, V> old;
    {
      WriterLock lock(mu_);
      old.swap(m_);
    }
  }

  // Calls `f` for every entry until it returns false. The walk runs over a
  // copy taken at the start, so `f` may use the map; entries stored or
  // removed meanwhile may or may not be seen.
  void Range(const std::function<bool(const std::string& key, const V& value)>& f) const {
    std::vector<std::pair<std::string, V>> entries;
    {
      ReaderLock lock(mu_);
      entries.assign(m_.begin(), m_.end());
    }
    for (const auto& [k, v] : entries) {
      if (!f(k, v)) return;
    }
  }

  std::size_t Size() const {
    ReaderLock lock(mu_);
    return m_.size();
  }

  // The value under `key` and true, or a default value and false.
  std::pair<V, bool> Get(const std::string& key) const {
    ReaderLock lock(mu_);
    auto it = m_.find(key);
    if (it == m_.end()) return {V{}, false};
    return {it->second, true};
  }

  // Stores `value` under `key`; a previous value is dropped.
  void Set(const std::string& key, V value) { Swap(key, std::move(value)); }

 private:
  mutable SharedMutex mu_;
  std::unordered_map<std::string, V> m_ GUARDED_BY(mu_);
};

}  // namespace syncx
