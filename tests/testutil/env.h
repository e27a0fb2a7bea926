// Environment variables changed for one test and put back afterwards.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace testutil {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void Set(const std::string& name, const std::string& value);
  void Unset(const std::string& name);
  // Unsets every proxy variable libcurl reads, so a test's loopback traffic
  // never goes to a proxy of the machine it runs on.
  void ClearProxies();

 private:
  void Remember(const std::string& name);
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace testutil
