// A vault held in the process's memory.
//
// It keeps the very records Set is given and Get hands out those records:
// a change made to one after Set, or to one that Get returned, is seen by
// every later Get. The map is guarded by a lock, so calls may overlap; the
// records themselves are not, so whoever changes a shared record must keep
// other threads off it.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "providers-sdk/v1/vault/vault.h"
#include "utils/syncx/mutex.h"

namespace vault::inmemory {

class Vault final : public vault::Vault {
 public:
  multierr::Result<VaultInfo> About(const vindlux::Context& ctx, const Empty& empty) override;
  multierr::Result<std::shared_ptr<Secret>> Get(const vindlux::Context& ctx, const SecretID* id) override;
  multierr::Result<SecretID> Set(const vindlux::Context& ctx, std::shared_ptr<Secret> secret) override;

 private:
  syncx::Mutex mu_;
  std::map<std::string, std::shared_ptr<Secret>> secrets_ GUARDED_BY(mu_);
};

// A vault with an empty map.
std::shared_ptr<Vault> New();

}  // namespace vault::inmemory
