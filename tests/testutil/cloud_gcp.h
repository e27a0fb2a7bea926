// A loopback stand-in for the Google Cloud services the vaults use, on one
// server: the OAuth2 token endpoint (service-account assertions checked
// against a key made at start, refresh tokens), Secret Manager's access
// route, Cloud Storage's JSON API (metadata, media, multipart upload with
// generation preconditions) and Cloud KMS encrypt/decrypt, whose
// ciphertexts are really bound to the additional authenticated data.
// Every API request must carry a token the endpoint issued (Cloud Storage
// only when RequireStorageAuth is on; emulators take none).
//
//   testutil::CloudGcp gcp;
//   home.Write("sa.json", gcp.ServiceAccountJson());
//   vault::internal::gcp::SetBaseUrlForTesting(Api::kSecretManager, gcp.Url());
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testutil/http_server.h"

namespace testutil {

class CloudGcp {
 public:
  static constexpr const char* kClientEmail = "vault-test@test-project.iam.gserviceaccount.com";
  static constexpr const char* kKeyId = "key-0001";
  static constexpr const char* kKmsKey = "projects/p/locations/global/keyRings/ring/cryptoKeys/key";

  struct Object {
    std::string data;
    int64_t generation = 0;
    int64_t metageneration = 1;
    std::string content_type;
    std::string cache_control;
    std::map<std::string, std::string> metadata;
  };

  CloudGcp();
  bool ok() const { return server_.ok() && !private_pem_.empty(); }
  HttpServer& server() { return server_; }
  std::string Url() const { return server_.Url(""); }
  // "127.0.0.1:<port>", the form STORAGE_EMULATOR_HOST and GCE_METADATA_HOST take.
  std::string HostPort() const { return server_.HostPort(); }

  // Key files whose token_uri is this server.
  std::string ServiceAccountJson() const;
  std::string AuthorizedUserJson() const;
  // Answer as a metadata server (probe and token) too.
  void ServeMetadata(bool on);
  void RequireStorageAuth(bool on);

  void PutSecret(const std::string& project, const std::string& secret, const std::string& data);
  void PutObject(const std::string& bucket, const std::string& name, Object object);
  std::optional<Object> GetObject(const std::string& bucket, const std::string& name) const;
  // The next upload finds the object written by someone else in between.
  void ConcurrentWriteBeforeNextUpload();

  // Every token issued and the assertions' claims, the AAD of every KMS call.
  size_t TokensIssued() const;
  std::vector<std::string> AssertionClaims() const;
  std::vector<std::pair<std::string, std::string>> KmsCalls() const;  // (operation, aad)
  // The upload requests' query strings.
  std::vector<std::string> UploadQueries() const;

 private:
  Reply Serve(const RecordedRequest& r);
  Reply Token(const RecordedRequest& r);
  Reply Storage(const RecordedRequest& r, const std::vector<std::string>& segs, const std::string& query);
  Reply Kms(const RecordedRequest& r, const std::vector<std::string>& segs);
  bool Authorized(const RecordedRequest& r) const;

  HttpServer server_;
  std::string private_pem_;
  std::string public_pem_;
  std::string kms_secret_;  // the fake KMS's own key
  mutable std::mutex mu_;
  bool metadata_ = false;
  bool storage_auth_ = false;
  bool concurrent_write_ = false;
  int64_t next_generation_ = 1000;
  std::vector<std::string> tokens_;
  std::vector<std::string> claims_;
  std::vector<std::pair<std::string, std::string>> kms_calls_;
  std::vector<std::string> upload_queries_;
  std::map<std::pair<std::string, std::string>, std::string> secrets_;
  std::map<std::pair<std::string, std::string>, Object> objects_;
};

}  // namespace testutil
