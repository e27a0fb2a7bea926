// Environment and files for tests of the cloud clients: a temporary home
// directory, and every AWS and Google Cloud setting of the machine put out
// of the way, with the metadata services pointed at a closed loopback port
// so that nothing leaves 127.0.0.1.
#pragma once

#include <string>

#include "testutil/env.h"

namespace testutil {

// A fresh directory, removed with everything in it at the end.
class CloudTempDir {
 public:
  CloudTempDir();
  ~CloudTempDir();
  CloudTempDir(const CloudTempDir&) = delete;
  CloudTempDir& operator=(const CloudTempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes `text` to path()/name (creating directories) and returns the path.
  std::string Write(const std::string& name, const std::string& text) const;

 private:
  std::string path_;
};

// HOME = `home`, no proxies, no AWS variables, the instance metadata
// service at a closed loopback port.
void IsolateAwsEnv(ScopedEnv& env, const std::string& home);

// HOME = `home`, no proxies, no Google Cloud variables, the metadata server
// at a closed loopback port, no storage emulator.
void IsolateGcpEnv(ScopedEnv& env, const std::string& home);

}  // namespace testutil
