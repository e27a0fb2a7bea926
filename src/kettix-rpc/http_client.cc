/*
 * Builds HTTP clients by applying the caller's options, one after another, to a fresh set of
 * defaults. A later option overrides an earlier one on the same setting.
 */
#include "kettix-rpc/http_client.h"

namespace kettix_rpc {

httpx::Options DefaultHttpOptions() {
  using std::chrono::seconds;
  httpx::Options o;
  o.connect_timeout = seconds(30);
  o.timeout = seconds(30);
  o.tcp_keepalive = seconds(30);
  o.max_idle = seconds(30);
  o.max_idle_connections = 100;
  o.expect_continue_timeout = seconds(1);
  o.verify_tls = true;
  o.follow_redirects = false;
  // An unset proxy leaves the choice to the environment's proxy variables; WithProxy sets it.
  o.proxy.reset();
  return o;
}

std::shared_ptr<httpx::Client> NewHttpClient(const std::vector<HttpClientOption>& options) {
  httpx::Options o = DefaultHttpOptions();
  for (const auto& option : options) {
    // Calling an empty std::function throws, so empty options are skipped.
    if (option) option(o);
  }
  return std::make_shared<httpx::Client>(std::move(o));
}

std::shared_ptr<httpx::Client> DefaultHttpClient(const std::vector<HttpClientOption>& options) {
  return NewHttpClient(options);
}

HttpClientOption WithProxy(std::optional<std::string> url) {
  // The option owns its copy of the URL and may outlive the caller's string.
  return [url = std::move(url)](httpx::Options& o) {
    if (url) o.proxy = *url;
  };
}

const std::set<std::string>& KnownContentTypes() {
  static const std::set<std::string> types = {"application/protobuf", "application/octet-stream",
                                              "application/grpc+proto", "application/json"};
  return types;
}

}  // namespace kettix_rpc
