// Header sets of requests and the plugins that add headers to every request
// of a client.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "utils/multierr/error.h"

namespace kettix_rpc {

// Header name, in its canonical spelling, to its values.
using Header = std::map<std::string, std::vector<std::string>>;

// The canonical spelling of a header name: the first letter and each letter
// after "-" upper case, the others lower case ("x-request-id" becomes
// "X-Request-Id"). A name with a character that a header name may not hold
// is returned unchanged.
std::string CanonicalHeaderKey(std::string_view name);

// Yields headers for each request of a client, from the request's body.
class ClientPlugin {
 public:
  virtual ~ClientPlugin() = default;
  // The headers to add to a request with this body. An error fails the
  // request: it is not sent without them.
  virtual multierr::Result<Header> GetHeader(std::string_view body) const = 0;
  // The plugin's display name.
  virtual std::string GetName() const = 0;
};

}  // namespace kettix_rpc
