// The HTTP client of the kettix-rpc library, with the transport settings of
// the upstream link.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "utils/httpx/client.h"

namespace kettix_rpc {

// Changes the settings of a client being built.
using HttpClientOption = std::function<void(httpx::Options&)>;

// The settings of NewHttpClient before any option: connect time-out 30 s
// (TLS handshake included), whole request 30 s, TCP keep-alive 30 s, idle
// connections dropped after 30 s and at most 100 of them kept, 1 s for
// "100 Continue", system trust store with verification, no redirects, and
// the proxy from the environment's proxy variables.
httpx::Options DefaultHttpOptions();

// A client with DefaultHttpOptions changed by `options`, in order.
std::shared_ptr<httpx::Client> NewHttpClient(const std::vector<HttpClientOption>& options = {});
// The same as NewHttpClient.
std::shared_ptr<httpx::Client> DefaultHttpClient(const std::vector<HttpClientOption>& options = {});

// Every request goes through the proxy at `url` and the environment's proxy
// variables are ignored; no URL changes nothing.
HttpClientOption WithProxy(std::optional<std::string> url);

// The content types the library knows.
const std::set<std::string>& KnownContentTypes();

}  // namespace kettix_rpc
