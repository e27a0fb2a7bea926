// Cloud Storage over its JSON API: object metadata, object content and
// multipart uploads with generation preconditions.
//
// With STORAGE_EMULATOR_HOST set ("host:port" or a URL), every request goes
// to that address without credentials, as Cloud Storage clients do.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "providers-sdk/v1/vault/internal/gcp/api.h"
#include "utils/multierr/error.h"

namespace vault::internal::gcp {

struct ObjectAttrs {
  std::string bucket;
  std::string name;
  int64_t generation = 0;
  int64_t metageneration = 0;
  std::string content_type;
  std::string cache_control;
  std::map<std::string, std::string> metadata;
};

struct WriteOptions {
  // ifGenerationMatch (0: the object must not exist yet) and
  // ifMetagenerationMatch; none when absent.
  std::optional<int64_t> if_generation_match;
  std::optional<int64_t> if_metageneration_match;
  std::string content_type;
  std::string cache_control;
  std::map<std::string, std::string> metadata;
};

// Bucket names as Cloud Storage allows them: 3 to 222 of a-z, 0-9, "-",
// "_" and ".", beginning and ending with a letter or digit.
bool IsValidBucketName(std::string_view bucket);
// Object names: 1 to 1024 bytes, no carriage return or line feed, neither
// "." nor "..".
bool IsValidObjectName(std::string_view object);

class StorageClient {
 public:
  // Without credentials for an emulator; else with `tokens`, or the default
  // credentials when that is null.
  static multierr::Result<StorageClient> New(std::shared_ptr<TokenSource> tokens = nullptr);
  StorageClient(std::string base_url, std::shared_ptr<TokenSource> tokens);

  // Errors are ApiErrors with the service's status (404 for a missing
  // object, 412 for a failed precondition) or the transport's error.
  multierr::Result<ObjectAttrs> GetObjectAttrs(std::string_view bucket, std::string_view object) const;
  // The content of one generation (0: the current one).
  multierr::Result<std::string> ReadObject(std::string_view bucket, std::string_view object, int64_t generation) const;
  multierr::Result<ObjectAttrs> InsertObject(std::string_view bucket, std::string_view object, std::string_view data,
                                             const WriteOptions& options) const;

  const std::string& base_url() const { return base_url_; }

 private:
  multierr::Result<std::string> ObjectUrl(std::string_view bucket, std::string_view object) const;
  std::string base_url_;
  ApiClient api_;
};

}  // namespace vault::internal::gcp
