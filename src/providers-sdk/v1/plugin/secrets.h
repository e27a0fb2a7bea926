// The secrets that the provider service's messages carry (the credentials
// of an asset's connections, the password flag of a command line), wiped
// where a message is let go of: a password that the host sends stays in
// memory only in what keeps it for the connection.
#pragma once

#include <type_traits>

#include "providers-sdk/v1/plugin/messages.h"

namespace plugin {

// Overwrites and empties the secret, the password and the private key of
// each credential of `conf`, or of each connection of `asset` and of its
// related assets.
void WipeCredentials(Config* conf);
void WipeCredentials(Asset* asset);

// The same for each credential a request or reply holds, and for the flag
// "password" of a ParseCLIReq.
void WipeSecrets(ParseCLIReq* req);
void WipeSecrets(ParseCLIRes* res);
void WipeSecrets(ConnectReq* req);
void WipeSecrets(ConnectRes* res);

// The messages that WipeSecrets takes.
template <class M>
inline constexpr bool kCarriesSecrets = std::is_same_v<M, ParseCLIReq> || std::is_same_v<M, ParseCLIRes> ||
                                        std::is_same_v<M, ConnectReq> || std::is_same_v<M, ConnectRes>;

}  // namespace plugin
