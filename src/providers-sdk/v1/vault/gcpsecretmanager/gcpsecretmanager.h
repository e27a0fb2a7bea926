// A vault that reads the latest version of secrets in Google Cloud Secret
// Manager, in one project. It cannot write.
#pragma once

#include <memory>
#include <string>

#include "providers-sdk/v1/vault/vault.h"

namespace vault::gcpsecretmanager {

class Vault final : public vault::Vault {
 public:
  explicit Vault(std::string project_id) : project_id_(std::move(project_id)) {}

  multierr::Result<VaultInfo> About(const vindlux::Context& ctx, const Empty& empty) override;
  multierr::Result<std::shared_ptr<Secret>> Get(const vindlux::Context& ctx, const SecretID* id) override;
  multierr::Result<SecretID> Set(const vindlux::Context& ctx, std::shared_ptr<Secret> secret) override;

  const std::string& ProjectID() const { return project_id_; }

 private:
  std::string project_id_;
};

std::shared_ptr<Vault> New(std::string project_id);

}  // namespace vault::gcpsecretmanager
