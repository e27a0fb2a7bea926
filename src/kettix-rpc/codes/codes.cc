/*
 * Turns status codes into texts, reads them from JSON tokens and maps them to and from HTTP
 * statuses. One name table, indexed by the code's number, serves both String and UnmarshalJSON,
 * while the two HTTP tables are kept separately. A new code must therefore be added to the
 * enumeration, kMaxCode, the name table and the HTTP table by code together.
 */
#include "kettix-rpc/codes/codes.h"

#include <array>

#include "utils/quote/quote.h"

namespace kettix_rpc::codes {

namespace {

struct Names {
  const char* text;
  const char* json;  // with its JSON quotes
};

// Entries must stand in the order of the code numbers, since the index is the code.
constexpr std::array<Names, kMaxCode> kNames = {{
    {"OK", "\"OK\""},
    {"Canceled", "\"CANCELLED\""},
    {"Unknown", "\"UNKNOWN\""},
    {"InvalidArgument", "\"INVALID_ARGUMENT\""},
    {"DeadlineExceeded", "\"DEADLINE_EXCEEDED\""},
    {"NotFound", "\"NOT_FOUND\""},
    {"AlreadyExists", "\"ALREADY_EXISTS\""},
    {"PermissionDenied", "\"PERMISSION_DENIED\""},
    {"ResourceExhausted", "\"RESOURCE_EXHAUSTED\""},
    {"FailedPrecondition", "\"FAILED_PRECONDITION\""},
    {"Aborted", "\"ABORTED\""},
    {"OutOfRange", "\"OUT_OF_RANGE\""},
    {"Unimplemented", "\"UNIMPLEMENTED\""},
    {"Internal", "\"INTERNAL\""},
    {"Unavailable", "\"UNAVAILABLE\""},
    {"DataLoss", "\"DATA_LOSS\""},
    {"Unauthenticated", "\"UNAUTHENTICATED\""},
}};

// The value of a text of decimal digits that fits in 32 bits.
bool ParseUint32(std::string_view s, uint64_t* out) {
  if (s.empty()) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit, so v is below 2^32 before the next multiplication and cannot
    // overflow 64 bits. Leading zeros pass: "007" is 7.
    if (v > 0xFFFFFFFFull) return false;
  }
  *out = v;
  return true;
}

}  // namespace

std::string String(Code code) {
  auto n = static_cast<uint32_t>(code);
  if (n < kMaxCode) return kNames[n].text;
  return "Code(" + std::to_string(n) + ")";
}

multierr::Error UnmarshalJSON(Code* code, std::string_view data) {
  // Comes before the pointer check, so null succeeds even without a target.
  if (data == "null") return multierr::Error();
  if (code == nullptr) return multierr::New("nil receiver passed to UnmarshalJSON");
  uint64_t number;
  if (ParseUint32(data, &number)) {
    // Only numbers that fit in 32 bits get this error; "-1" or a longer number fails ParseUint32
    // and ends in the text error below.
    if (number >= kMaxCode) return multierr::New("invalid code: " + quote::Character(number));
    *code = static_cast<Code>(number);
    return multierr::Error();
  }
  for (uint32_t i = 0; i < kMaxCode; ++i) {
    // Compares the raw token, quotes included, so case and spelling must match exactly:
    // "CANCELLED" reads, "Canceled" does not.
    if (data == kNames[i].json) {
      *code = static_cast<Code>(i);
      return multierr::Error();
    }
  }
  return multierr::New("invalid code: " + quote::Text(data));
}

const std::map<Code, int>& HTTPStatusByCode() {
  static const std::map<Code, int> table = {
      {Code::OK, 200},
      {Code::Canceled, 408},
      {Code::Unknown, 500},
      {Code::InvalidArgument, 400},
      {Code::DeadlineExceeded, 504},
      {Code::NotFound, 404},
      {Code::AlreadyExists, 409},
      {Code::PermissionDenied, 403},
      {Code::ResourceExhausted, 429},
      {Code::FailedPrecondition, 412},
      {Code::Aborted, 409},
      {Code::OutOfRange, 400},
      {Code::Unimplemented, 501},
      {Code::Internal, 500},
      {Code::Unavailable, 503},
      {Code::DataLoss, 500},
      {Code::Unauthenticated, 401},
  };
  return table;
}

// A trip through both tables can change a code: Unknown goes to 500 and returns as Internal. Look
// up with find, as many statuses have no entry.
const std::map<int, Code>& CodeByHTTPStatus() {
  static const std::map<int, Code> table = {
      {200, Code::OK},
      {201, Code::OK},
      {202, Code::OK},
      {204, Code::OK},
      {400, Code::InvalidArgument},
      {401, Code::Unauthenticated},
      {403, Code::PermissionDenied},
      {404, Code::NotFound},
      {408, Code::Canceled},
      {500, Code::Internal},
      {501, Code::Unimplemented},
      {503, Code::Unavailable},
  };
  return table;
}

}  // namespace kettix_rpc::codes
