// A loopback stand-in for the AWS JSON services the vaults use (Secrets
// Manager and Systems Manager Parameter Store), reached through
// AWS_ENDPOINT_URL. Every request must carry a valid Signature Version 4
// made with the test keys; the check is written here on its own, apart
// from the client's signer, so that a fault in one is not repeated in the
// other. Errors come back as the services send them: status 400 and a JSON
// body with "__type" and "message".
//
//   testutil::CloudAws aws;
//   aws.PutSecretString("app/db", "pw");
//   env.Set("AWS_ENDPOINT_URL", aws.Url());
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testutil/http_server.h"

namespace testutil {

class CloudAws {
 public:
  static constexpr const char* kAccessKeyId = "AKIDTESTVAULT";
  static constexpr const char* kSecretAccessKey = "test/secret+key";
  static constexpr const char* kAccount = "123456789012";

  struct StoredSecret {
    std::string name;
    std::string arn;
    std::optional<std::string> secret_string;
    std::optional<std::string> secret_binary;
    std::string kms_key_id;
    int versions = 0;
  };

  // What the server saw of one signed request.
  struct Call {
    std::string target;  // X-Amz-Target
    std::string region;  // of the credential scope
    std::string service;
    std::string body;
    std::string session_token;
  };

  CloudAws();
  bool ok() const { return server_.ok(); }
  HttpServer& server() { return server_; }
  std::string Url() const { return server_.Url(""); }

  // A session token that requests must carry (empty: none expected).
  void RequireSessionToken(std::string token);

  void PutSecretString(const std::string& name, const std::string& value, const std::string& region = "us-east-1");
  void PutSecretBinary(const std::string& name, const std::string& value, const std::string& region = "us-east-1");
  void PutParameter(const std::string& name, const std::string& value);

  std::optional<StoredSecret> Secret(const std::string& name) const;
  std::vector<Call> Calls() const;

  // The ARN the server gives a secret of that name.
  static std::string SecretArn(const std::string& region, const std::string& name);

 private:
  Reply Serve(const RecordedRequest& r);

  HttpServer server_;
  mutable std::mutex mu_;
  std::string session_token_;
  std::map<std::string, StoredSecret> secrets_;  // by name
  std::map<std::string, std::string> parameters_;
  std::vector<Call> calls_;
};

}  // namespace testutil
