// Clients of the AWS JSON protocol (Secrets Manager, Systems Manager
// Parameter Store): one signed POST per operation, the operation named by
// "X-Amz-Target", the answer a JSON document or a typed error.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "providers-sdk/v1/vault/internal/aws/arn.h"
#include "providers-sdk/v1/vault/internal/aws/config.h"
#include "utils/multierr/error.h"

namespace vault::internal::aws {

// An error answer of a service: the HTTP status, the error code (the
// exception's short name, "ResourceNotFoundException"), its message and the
// request id.
class ServiceError final : public multierr::ErrorImpl {
 public:
  ServiceError(std::string service, std::string operation, int status, std::string code, std::string message,
               std::string request_id);
  std::string Text() const override;
  int status() const { return status_; }
  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }

 private:
  std::string service_;
  std::string operation_;
  int status_;
  std::string code_;
  std::string message_;
  std::string request_id_;
};

// Whether `err` (or a cause) is a ServiceError with error code `code`.
bool IsErrorCode(const multierr::Error& err, std::string_view code);

class JsonClient {
 public:
  // Resolves the endpoint and checks the region; nothing is sent.
  static multierr::Result<JsonClient> New(Config config, const ServiceInfo& service);

  // Sends `input` as the operation's request and returns the answer's
  // document. Fails with the resolver's error for missing credentials, the
  // transport's error when no answer came, and a ServiceError for an error
  // answer.
  multierr::Result<nlohmann::json> Call(std::string_view operation, const nlohmann::json& input) const;

  const Config& config() const { return config_; }
  const std::string& endpoint() const { return endpoint_; }

 private:
  JsonClient(Config config, const ServiceInfo& service, std::string endpoint);
  Config config_;
  const ServiceInfo* service_;
  std::string endpoint_;
};

struct GetSecretValueOutput {
  std::string arn;
  std::string name;
  std::string version_id;
  std::optional<std::string> secret_string;
  std::optional<std::string> secret_binary;  // decoded
};

struct SecretWriteOutput {
  std::string arn;
  std::string name;
  std::string version_id;
};

class SecretsManagerClient {
 public:
  static multierr::Result<SecretsManagerClient> New(Config config);

  // The current version of the secret `secret_id` (name or ARN).
  multierr::Result<GetSecretValueOutput> GetSecretValue(std::string_view secret_id) const;
  // A new secret holding `secret_binary`; an empty `kms_key_id` sends none
  // (the account's default key).
  multierr::Result<SecretWriteOutput> CreateSecret(std::string_view name, std::string_view secret_binary,
                                                   std::string_view kms_key_id) const;
  // A new current version of an existing secret.
  multierr::Result<SecretWriteOutput> UpdateSecret(std::string_view secret_id, std::string_view secret_binary,
                                                   std::string_view kms_key_id) const;

 private:
  explicit SecretsManagerClient(JsonClient json) : json_(std::move(json)) {}
  JsonClient json_;
};

struct Parameter {
  std::string name;
  std::string type;
  std::string value;
  std::string arn;
  int64_t version = 0;
};

class SsmClient {
 public:
  static multierr::Result<SsmClient> New(Config config);

  // The parameter `name`; no value when the answer carries none.
  multierr::Result<std::optional<Parameter>> GetParameter(std::string_view name, bool with_decryption) const;

 private:
  explicit SsmClient(JsonClient json) : json_(std::move(json)) {}
  JsonClient json_;
};

// A resource named by its ARN and a client of its service.
template <class Client>
struct ArnClient {
  Arn arn;
  Client client;
};

// Parses `arn` and makes a `Client` (SecretsManagerClient, SsmClient) for
// it from `config`. The resource lives in the ARN's region, whatever the
// default region of `config` is. Fails with ParseArn's error or the
// client's.
template <class Client>
multierr::Result<ArnClient<Client>> NewClientForArn(std::string_view arn, Config config) {
  auto parsed = ParseArn(arn);
  if (!parsed.ok()) return parsed.error();
  config.region = parsed->region;
  auto client = Client::New(std::move(config));
  if (!client.ok()) return client.error();
  return ArnClient<Client>{std::move(parsed).value(), std::move(client).value()};
}

}  // namespace vault::internal::aws
