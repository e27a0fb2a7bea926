/*
 * Sends signed JSON requests to AWS services and turns the answers into structs or errors.
 * SecretsManagerClient and SsmClient each wrap a JsonClient, whose New resolves the endpoint once
 * and whose Call does the work of a request: serialize, resolve credentials, sign, send, parse.
 * Answers outside the 2xx range become a ServiceError, which IsErrorCode lets callers test by
 * code. Fields are read leniently through TextField, so a missing text field is an empty string
 * rather than a failure.
 */
#include "providers-sdk/v1/vault/internal/aws/client.h"

#include <openssl/rand.h>

#include <chrono>

#include "utils/base64/base64.h"
#include "utils/httpx/client.h"

namespace vault::internal::aws {

namespace {

constexpr const char* kContentType = "application/x-amz-json-1.1";

// A random (version 4) UUID: the idempotency token the write operations
// carry, which the service also takes as the new version's id.
multierr::Result<std::string> NewRequestToken() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) return multierr::New("cannot make a request token: no random bytes");
  // These two bytes carry the UUID's version and variant bits, so part of their random value is
  // overwritten: 0xab in byte 6 becomes 0x4b, and 0xff in byte 8 becomes 0xbf.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  std::string hex = Hex(std::string_view(reinterpret_cast<char*>(b), sizeof b));
  // The 32 hex digits are cut into groups of 8, 4, 4, 4 and 12.
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

// Returns the first of `keys` that holds a string, in the order given. A document that is not an
// object, or has no such string, gives the empty text, so callers need not check first.
std::string TextField(const nlohmann::json& doc, std::initializer_list<const char*> keys) {
  if (!doc.is_object()) return std::string();
  for (const char* key : keys) {
    auto it = doc.find(key);
    if (it != doc.end() && it->is_string()) return it->get<std::string>();
  }
  return std::string();
}

// "com.amazonaws.secretsmanager#ResourceExistsException" and
// "ResourceExistsException:http://..." both name ResourceExistsException.
std::string ShortCode(std::string code) {
  // The colon is cut first: a "#" inside the URL behind it would otherwise be found by rfind and
  // leave a piece of the URL as the code.
  if (size_t colon = code.find(':'); colon != std::string::npos) code.resize(colon);
  if (size_t hash = code.rfind('#'); hash != std::string::npos) code.erase(0, hash + 1);
  return code;
}

multierr::Error ErrorFromResponse(const ServiceInfo& service, std::string_view operation, const httpx::Response& res) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(res.body);
  } catch (const nlohmann::json::exception&) {
    // An error body need not be JSON. A null document makes the TextField lookups below return
    // empty texts, so the status and headers are still reported.
    doc = nlohmann::json();
  }
  // The header wins over the body's fields, and "UnknownError" stands in when neither names a
  // code.
  std::string code = ShortCode(res.Header("X-Amzn-ErrorType").value_or(""));
  if (code.empty()) code = ShortCode(TextField(doc, {"__type", "code", "Code"}));
  if (code.empty()) code = "UnknownError";
  return multierr::Error(std::make_shared<ServiceError>(service.name, std::string(operation), res.status, code,
                                                        TextField(doc, {"message", "Message"}),
                                                        res.Header("X-Amzn-RequestId").value_or("")));
}

}  // namespace

ServiceError::ServiceError(std::string service, std::string operation, int status, std::string code,
                           std::string message, std::string request_id)
    : service_(std::move(service)),
      operation_(std::move(operation)),
      status_(status),
      code_(std::move(code)),
      message_(std::move(message)),
      request_id_(std::move(request_id)) {}

// Message and request id are left out when empty, so the shortest form reads like "<service>
// GetParameter: UnknownError (status 500)".
std::string ServiceError::Text() const {
  std::string out = service_ + " " + operation_ + ": " + code_;
  if (!message_.empty()) out += ": " + message_;
  out += " (status " + std::to_string(status_);
  if (!request_id_.empty()) out += ", request id " + request_id_;
  out += ")";
  return out;
}

// Compares with the short code, without namespace or URL. Errors that hold no ServiceError, such
// as a failed connection, give false.
bool IsErrorCode(const multierr::Error& err, std::string_view code) {
  auto* e = err.As<ServiceError>();
  return e != nullptr && e->code() == code;
}

// Only a pointer to `service` is kept, so the ServiceInfo must outlive the client and its copies.
JsonClient::JsonClient(Config config, const ServiceInfo& service, std::string endpoint)
    : config_(std::move(config)), service_(&service), endpoint_(std::move(endpoint)) {}

multierr::Result<JsonClient> JsonClient::New(Config config, const ServiceInfo& service) {
  auto endpoint = ResolveEndpoint(config, service);
  if (!endpoint.ok()) return endpoint.error();
  return JsonClient(std::move(config), service, *endpoint);
}

multierr::Result<nlohmann::json> JsonClient::Call(std::string_view operation, const nlohmann::json& input) const {
  std::string body;
  try {
    // dump() throws on strings that are not valid UTF-8, which can come from a caller's secret
    // name.
    body = input.dump();
  } catch (const nlohmann::json::exception&) {
    return multierr::New(service_->name + " " + std::string(operation) + ": request text is not valid UTF-8");
  }
  // Credentials are resolved anew for each call, while the endpoint stays as New found it.
  auto creds = ResolveCredentials(config_);
  if (!creds.ok()) return creds.error();

  httpx::Request req{
      "POST",
      endpoint_ + "/",
      {{"Content-Type", kContentType}, {"X-Amz-Target", service_->target_prefix + "." + std::string(operation)}},
      std::move(body)};
  // Signing comes last because the signature covers the body and headers; a change to the signed
  // parts after this point would make the service refuse the request.
  if (auto err = SignRequest(req, *creds, config_.region, service_->signing_name, std::chrono::system_clock::now())) {
    return err;
  }
  httpx::Client http(config_.http);
  auto res = http.Do(req);
  if (!res.ok()) return multierr::Wrap(res.error(), service_->name + " " + std::string(operation));
  if (res->status < 200 || res->status > 299) return ErrorFromResponse(*service_, operation, *res);
  // An empty body would fail to parse, so a successful answer without one counts as an empty
  // object.
  if (res->body.empty()) return nlohmann::json::object();
  try {
    return nlohmann::json::parse(res->body);
  } catch (const nlohmann::json::exception&) {
    return multierr::New(service_->name + " " + std::string(operation) + ": answer is not valid JSON");
  }
}

multierr::Result<SecretsManagerClient> SecretsManagerClient::New(Config config) {
  auto json = JsonClient::New(std::move(config), kSecretsManager);
  if (!json.ok()) return json.error();
  return SecretsManagerClient(std::move(json).value());
}

multierr::Result<GetSecretValueOutput> SecretsManagerClient::GetSecretValue(std::string_view secret_id) const {
  auto doc = json_.Call("GetSecretValue", {{"SecretId", std::string(secret_id)}});
  if (!doc.ok()) return doc.error();
  GetSecretValueOutput out;
  out.arn = TextField(*doc, {"ARN"});
  out.name = TextField(*doc, {"Name"});
  out.version_id = TextField(*doc, {"VersionId"});
  if (doc->is_object()) {
    // Both values are optional so that the caller can tell an absent one from an empty one.
    if (auto it = doc->find("SecretString"); it != doc->end() && it->is_string()) {
      out.secret_string = it->get<std::string>();
    }
    if (auto it = doc->find("SecretBinary"); it != doc->end() && it->is_string()) {
      auto decoded = base64::Decode(it->get_ref<const std::string&>());
      if (!decoded) return multierr::New("Secrets Manager GetSecretValue: SecretBinary is not valid base64");
      out.secret_binary = std::move(*decoded);
    }
  }
  return out;
}

namespace {

// Shared by create and update, which differ only in the operation and in the field that names the
// secret: "Name" or "SecretId".
multierr::Result<SecretWriteOutput> WriteSecret(const JsonClient& json, std::string_view operation,
                                                std::string_view id_field, std::string_view id,
                                                std::string_view secret_binary, std::string_view kms_key_id) {
  // Each call makes its own token, so a caller that repeats a write sends it as a new request.
  auto token = NewRequestToken();
  if (!token.ok()) return token.error();
  nlohmann::json input = {{std::string(id_field), std::string(id)},
                          {"SecretBinary", base64::StdEncoding(secret_binary)},
                          {"ClientRequestToken", *token}};
  if (!kms_key_id.empty()) input["KmsKeyId"] = std::string(kms_key_id);
  auto doc = json.Call(operation, input);
  if (!doc.ok()) return doc.error();
  return SecretWriteOutput{TextField(*doc, {"ARN"}), TextField(*doc, {"Name"}), TextField(*doc, {"VersionId"})};
}

}  // namespace

multierr::Result<SecretWriteOutput> SecretsManagerClient::CreateSecret(std::string_view name,
                                                                       std::string_view secret_binary,
                                                                       std::string_view kms_key_id) const {
  return WriteSecret(json_, "CreateSecret", "Name", name, secret_binary, kms_key_id);
}

multierr::Result<SecretWriteOutput> SecretsManagerClient::UpdateSecret(std::string_view secret_id,
                                                                       std::string_view secret_binary,
                                                                       std::string_view kms_key_id) const {
  return WriteSecret(json_, "UpdateSecret", "SecretId", secret_id, secret_binary, kms_key_id);
}

multierr::Result<SsmClient> SsmClient::New(Config config) {
  auto json = JsonClient::New(std::move(config), kSsm);
  if (!json.ok()) return json.error();
  return SsmClient(std::move(json).value());
}

multierr::Result<std::optional<Parameter>> SsmClient::GetParameter(std::string_view name, bool with_decryption) const {
  auto doc = json_.Call("GetParameter", {{"Name", std::string(name)}, {"WithDecryption", with_decryption}});
  if (!doc.ok()) return doc.error();
  // An answer without a "Parameter" object is a success with no value, distinct from the error of
  // a failed call.
  if (!doc->is_object()) return std::optional<Parameter>();
  auto it = doc->find("Parameter");
  if (it == doc->end() || !it->is_object()) return std::optional<Parameter>();
  Parameter p;
  p.name = TextField(*it, {"Name"});
  p.type = TextField(*it, {"Type"});
  p.value = TextField(*it, {"Value"});
  p.arn = TextField(*it, {"ARN"});
  // The version stays 0 when the answer has none or it is not an integer.
  if (auto v = it->find("Version"); v != it->end() && v->is_number_integer()) p.version = v->get<int64_t>();
  return std::optional<Parameter>(std::move(p));
}

}  // namespace vault::internal::aws
