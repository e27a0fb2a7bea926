/*
 * Supplies fixed headers: the request id is settled once in the factory, by the options or else by
 * a random UUID, and GetHeader then repeats it for each request.
 */
#include "kettix-rpc/plugins/scope/scope.h"

#include <openssl/rand.h>

#include "logger/logger.h"

namespace kettix_rpc::plugins::scope {

namespace {

std::string NewUUIDv4() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) {
    logger::Fatal().Msg("could not read the system's random source for a request id");
    return std::string();
  }
  // The high four bits of byte 6 become version 4 and the top two bits of byte 8 become 10: 0xAB
  // turns into 0x4B, 0xFF into 0xBF.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 15];
  }
  return out;
}

}  // namespace

multierr::Result<Header> RequestIdPlugin::GetHeader(std::string_view) const {
  return Header{{CanonicalHeaderKey("X-Request-ID"), {requestID}}};
}

RequestIDOption WithRequestID(std::string id) {
  return [id = std::move(id)](RequestIdPlugin& p) { p.requestID = id; };
}

std::shared_ptr<RequestIdPlugin> NewRequestIDKettixPlugin(const std::vector<RequestIDOption>& options) {
  auto p = std::make_shared<RequestIdPlugin>();
  for (const auto& option : options) {
    // Calling an empty std::function would throw, so such options are skipped.
    if (option) option(*p);
  }
  if (p->requestID.empty()) p->requestID = NewUUIDv4();
  return p;
}

std::shared_ptr<CustomHeaderPlugin> NewCustomHeaderKettixPlugin(Header header) {
  return std::make_shared<CustomHeaderPlugin>(std::move(header));
}

}  // namespace kettix_rpc::plugins::scope
