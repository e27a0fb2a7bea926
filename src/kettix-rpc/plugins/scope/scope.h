// Plugins that give every request of a client the same headers: its request
// id, and a fixed header set.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kettix-rpc/header.h"

namespace kettix_rpc::plugins::scope {

// "X-Request-Id" with one id for all requests of the plugin.
class RequestIdPlugin final : public ClientPlugin {
 public:
  multierr::Result<Header> GetHeader(std::string_view body) const override;
  std::string GetName() const override { return "Request Scope Plugin"; }
  const std::string& RequestID() const { return requestID; }

  std::string requestID;
};

using RequestIDOption = std::function<void(RequestIdPlugin&)>;

// Uses `id` as the request id.
RequestIDOption WithRequestID(std::string id);

// A request-id plugin with `options` applied in order; when they leave the
// id empty it is a new random (version 4) UUID, lower-case, 36 characters.
// A failure of the system's random source ends the process.
std::shared_ptr<RequestIdPlugin> NewRequestIDKettixPlugin(const std::vector<RequestIDOption>& options = {});

// The same header set for every request.
class CustomHeaderPlugin final : public ClientPlugin {
 public:
  explicit CustomHeaderPlugin(Header header) : header_(std::move(header)) {}
  multierr::Result<Header> GetHeader(std::string_view body) const override { return header_; }
  std::string GetName() const override { return "Custom Header Plugin"; }

 private:
  Header header_;
};

std::shared_ptr<CustomHeaderPlugin> NewCustomHeaderKettixPlugin(Header header);

}  // namespace kettix_rpc::plugins::scope
