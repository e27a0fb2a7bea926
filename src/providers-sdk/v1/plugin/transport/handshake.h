// What the host and a provider process agree on before the first gRPC call:
// the handshake variable and its value, the protocol versions, the socket
// and the one line the provider writes to its standard output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "utils/multierr/error.h"

namespace plugin::transport {

// Fixed at build time and shared with the host (tests/host/plugin_host.py
// holds the same value). Not a secret: it only tells a provider binary that a
// host started it.
inline constexpr std::string_view kMagicCookieKey = "BASIC_PLUGIN";
inline constexpr std::string_view kMagicCookieValue = "c7Vx2pLq9RtM4wNz8KbF3hYs6GdJ1e";
static_assert(kMagicCookieValue.size() == 30);

inline constexpr int kCoreProtocolVersion = 1;
inline constexpr int kAppProtocolVersion = 1;

// The exit code of a provider whose host is gone: its heartbeats stopped,
// or the process that started it ended.
inline constexpr int kHostGoneExitCode = 4;

inline constexpr char kNotAPluginNotice[] =
    "This binary is a plugin. These are not meant to be executed directly.\n"
    "Please execute the program that consumes these plugins, which will\n"
    "load any plugins automatically\n";

// The application protocol version to serve, given the host's
// "PLUGIN_PROTOCOL_VERSIONS". Every piece that is not an integer adds
// "server sent invalid plugin version %q" (no newline) to `notices`.
int ServedVersion(std::string_view host_versions, std::string* notices);

// A boolean in the forms "1", "t", "T", "TRUE", "true", "True" and "0", "f",
// "F", "FALSE", "false", "False"; nothing for any other text.
std::optional<bool> ParseBool(std::string_view text);

// The handshake line with its newline. The sixth field is the server
// certificate's DER bytes in unpadded standard base64 (empty without mutual
// TLS); a non-empty `multiplex_env` adds the seventh field "true".
std::string HandshakeLine(int app_version, std::string_view socket_path, std::string_view cert_der,
                          std::string_view multiplex_env);

// Where the listening socket lives. The host is given `path`: a file whose
// name begins with "plugin", directly in the socket directory. The listener
// is bound at `bind_path` first, in `bind_dir`, a fresh directory beside
// `path` that only this user can enter, and moved to `path` once its mode
// is final (PublishSocket). The umask is the whole process's, so it cannot
// be narrowed for this one bind while other threads run; the private
// directory keeps everyone else away until then, whatever the umask.
struct SocketPlace {
  std::string path;
  std::string bind_dir;
  std::string bind_path;
};

// Reserves a fresh name for the socket in `parent` (the temporary directory
// when empty), as an empty file, and makes the directory to bind it in.
multierr::Result<SocketPlace> MakeSocketPlace(std::string_view parent);

// The group id that "PLUGIN_UNIX_SOCKET_GROUP" names: a number, or a group
// name looked up in the group database.
multierr::Result<uint32_t> LookupGroup(std::string_view group);

// Gives the socket bound at `bind_path` its mode, 0600, or 0660 and the
// group `gid` when there is one, then moves it over the reserved file at
// `path` and removes the bind directory.
multierr::Error PublishSocket(const SocketPlace& place, std::optional<uint32_t> gid);

// Removes the socket, or the file that reserved its name, and the bind
// directory; errors are ignored.
void RemoveSocketPlace(const SocketPlace& place);

}  // namespace plugin::transport
