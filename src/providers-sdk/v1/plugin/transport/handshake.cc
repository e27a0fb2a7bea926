/*
 * Supplies the steps a provider takes to be reached by its host: choosing the protocol version,
 * reserving a Unix socket path, publishing the bound socket there and composing the line that
 * announces it. MakeSocketPlace comes first, then a bind at its bind_path, then PublishSocket,
 * which moves the socket to the announced path; RemoveSocketPlace clears up after either stage.
 * LookupGroup turns a configured group into the gid PublishSocket takes. The functions keep no
 * state between calls, so the SocketPlace carries everything from one step to the next.
 */
#include "providers-sdk/v1/plugin/transport/handshake.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "utils/base64/base64.h"
#include "utils/quote/quote.h"

namespace plugin::transport {

namespace {

// Go's strconv.Atoi: an optional sign and decimal digits, 64-bit range.
std::optional<int64_t> Atoi(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::string_view digits = s;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  // Parsed unsigned because the negative side reaches one further than the positive:
  // 9223372036854775808 is accepted only after a minus sign.
  uint64_t magnitude = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  // Stopping before the end is a refusal too, so "12a" and "+-5" give nothing rather than a
  // partial number.
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  if (negative) {
    if (magnitude > uint64_t{1} << 63) return std::nullopt;
    // The lowest value is returned directly, since its magnitude has no positive int64_t to
    // negate.
    return magnitude == uint64_t{1} << 63 ? INT64_MIN : -static_cast<int64_t>(magnitude);
  }
  if (magnitude > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

std::string SysError(int err) { return std::strerror(err); }

}  // namespace

int ServedVersion(std::string_view host_versions, std::string* notices) {
  // The provider speaks only version 1, so whatever the host lists, 1 is
  // served; the list is still read so that bad entries are reported.
  if (!host_versions.empty()) {
    size_t start = 0;
    // Empty pieces count as entries: "1,,x" reports both the empty piece and "x", and a trailing
    // comma adds one more empty piece.
    while (true) {
      size_t comma = host_versions.find(',', start);
      std::string_view piece =
          host_versions.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
      if (!Atoi(piece) && notices != nullptr) {
        *notices += "server sent invalid plugin version " + quote::Text(piece);
      }
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }
  return kAppProtocolVersion;
}

// Matches whole spellings only; "yes", "tRUE" and empty text give nullopt, which callers can tell
// apart from false.
std::optional<bool> ParseBool(std::string_view text) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == f) return false;
  }
  return std::nullopt;
}

std::string HandshakeLine(int app_version, std::string_view socket_path, std::string_view cert_der,
                          std::string_view multiplex_env) {
  std::string line = fmt::format("{}|{}|unix|{}|grpc|{}", kCoreProtocolVersion, app_version, socket_path,
                                 base64::RawStdEncoding(cert_der));
  // Only whether the value is empty matters here; its text is not parsed.
  if (!multiplex_env.empty()) line += "|true";
  line.push_back('\n');
  return line;
}

multierr::Result<SocketPlace> MakeSocketPlace(std::string_view parent) {
  std::string base(parent);
  if (base.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  }
  std::string name = base + "/pluginXXXXXX";
  // The empty file created here holds the unique name until PublishSocket renames the socket over
  // it.
  int fd = ::mkstemp(name.data());
  if (fd < 0) {
    int err = errno;
    return multierr::New(fmt::format("could not create the socket in {}: {}", base, SysError(err)));
  }
  ::close(fd);
  SocketPlace place;
  place.path = name;
  // The directory sits beside the reserved name, for example /tmp/pluginAb12Cd.x9Y8z7 for
  // /tmp/pluginAb12Cd, so the later rename stays within one parent. mkdtemp gives it mode 0700,
  // which keeps other users from the socket until it is published.
  std::string dir = name + ".XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) {
    // Saved first because unlink may overwrite errno.
    int err = errno;
    ::unlink(place.path.c_str());
    return multierr::New(fmt::format("could not create the socket in {}: {}", base, SysError(err)));
  }
  place.bind_dir = dir;
  place.bind_path = dir + "/s";
  return place;
}

multierr::Result<uint32_t> LookupGroup(std::string_view group) {
  // A number is taken as the gid without consulting the group database; "-1" and "4294967296" are
  // out of range, while digits beyond 64 bits fall through to the name lookup.
  if (auto n = Atoi(group)) {
    if (*n < 0 || *n > UINT32_MAX) {
      return multierr::New(
          fmt::format("failed to parse {} group's gid as an integer: value out of range", quote::Text(group)));
    }
    return static_cast<uint32_t>(*n);
  }
  std::string name(group);
  std::vector<char> buf(16384);
  struct group entry {};
  struct group* found = nullptr;
  int rc;
  // ERANGE means the entry did not fit, so the buffer doubles from 16 KiB up to 4 MiB; after that
  // the error is reported below.
  while ((rc = ::getgrnam_r(name.c_str(), &entry, buf.data(), buf.size(), &found)) == ERANGE &&
         buf.size() < (1u << 22)) {
    buf.resize(buf.size() * 2);
  }
  if (rc != 0) {
    return multierr::New(fmt::format("failed to find gid from {}: {}", quote::Text(group), SysError(rc)));
  }
  // A zero return with no entry is how getgrnam_r says the name does not exist.
  if (found == nullptr) {
    return multierr::New(fmt::format("failed to find gid from {}: group: unknown group {}", quote::Text(group), name));
  }
  return static_cast<uint32_t>(found->gr_gid);
}

multierr::Error PublishSocket(const SocketPlace& place, std::optional<uint32_t> gid) {
  const char* bound = place.bind_path.c_str();
  if (gid) {
    int rc;
    do {
      // An owner of -1 leaves the owner unchanged. The group is set before the mode, so group
      // access is never opened to the previous group.
      rc = ::lchown(bound, static_cast<uid_t>(-1), static_cast<gid_t>(*gid));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return multierr::New(fmt::format("could not give {} to group {}: {}", bound, *gid, SysError(errno)));
  }
  if (::chmod(bound, gid ? 0660 : 0600) != 0) {
    return multierr::New(fmt::format("could not set the mode of {}: {}", bound, SysError(errno)));
  }
  // Over the file that holds the name, in one step: the name never points
  // at anything else, and the socket is final when it appears there.
  if (::rename(bound, place.path.c_str()) != 0) {
    return multierr::New(fmt::format("could not move the socket to {}: {}", place.path, SysError(errno)));
  }
  ::rmdir(place.bind_dir.c_str());
  return multierr::Error();
}

void RemoveSocketPlace(const SocketPlace& place) {
  // The socket goes before its directory, as rmdir removes only empty ones. Results are ignored,
  // so this also works after publishing, when the first two paths are already gone.
  if (!place.bind_path.empty()) ::unlink(place.bind_path.c_str());
  if (!place.bind_dir.empty()) ::rmdir(place.bind_dir.c_str());
  if (!place.path.empty()) ::unlink(place.path.c_str());
}

}  // namespace plugin::transport
