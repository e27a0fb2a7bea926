// The status-code JSON reader on arbitrary bytes, with the quoting its
// errors use.
//
// Invariants: nothing aborts or throws; null and failed reads leave the
// code as it was; a code that reads is a defined one, and its number and
// its name read back to it; quoted texts are valid UTF-8 without control
// characters.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "kettix-rpc/codes/codes.h"
#include "utils/quote/quote.h"

namespace {

using kettix_rpc::codes::Code;

const bool kQuiet = fuzz::Quiet();

// The JSON names of the defined codes, by number.
constexpr std::string_view kNames[] = {
    "OK",        "CANCELLED",       "UNKNOWN",           "INVALID_ARGUMENT",   "DEADLINE_EXCEEDED",
    "NOT_FOUND", "ALREADY_EXISTS",  "PERMISSION_DENIED", "RESOURCE_EXHAUSTED", "FAILED_PRECONDITION",
    "ABORTED",   "OUT_OF_RANGE",    "UNIMPLEMENTED",     "INTERNAL",           "UNAVAILABLE",
    "DATA_LOSS", "UNAUTHENTICATED",
};

void CheckQuoted(const std::string& q) {
  FUZZ_CHECK(fuzz::ValidUTF8(q), "quoted text is not UTF-8: " + fuzz::Show(q));
  for (unsigned char c : q) FUZZ_CHECK(c >= 0x20 && c != 0x7f, "quoted text holds a control byte: " + fuzz::Show(q));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view json(reinterpret_cast<const char*>(data), size);

  Code code = static_cast<Code>(99);
  multierr::Error err = kettix_rpc::codes::UnmarshalJSON(&code, json);
  if (err) {
    FUZZ_CHECK(code == static_cast<Code>(99), "a failed read changed the code");
    FUZZ_CHECK(fuzz::ValidUTF8(err.Text()), "error text is not UTF-8: " + fuzz::Show(err.Text()));
  } else if (code != static_cast<Code>(99)) {
    auto n = static_cast<uint32_t>(code);
    FUZZ_CHECK(n < kettix_rpc::codes::kMaxCode, "read an undefined code");
    (void)kettix_rpc::codes::String(code);
    Code by_number = Code::Unknown, by_name = Code::Unknown;
    FUZZ_CHECK(!kettix_rpc::codes::UnmarshalJSON(&by_number, std::to_string(n)) && by_number == code,
               "a code's number does not read back");
    FUZZ_CHECK(!kettix_rpc::codes::UnmarshalJSON(&by_name, "\"" + std::string(kNames[n]) + "\"") && by_name == code,
               "a code's name does not read back");
    (void)kettix_rpc::codes::HTTPStatusByCode().at(code);
  }
  (void)kettix_rpc::codes::UnmarshalJSON(nullptr, json);

  CheckQuoted(quote::Text(json));
  uint64_t v = 0;
  for (size_t i = 0; i < size && i < 8; ++i) v = v << 8 | data[i];
  CheckQuoted(quote::Character(v));
  (void)kettix_rpc::codes::String(static_cast<Code>(static_cast<uint32_t>(v)));
  return 0;
}
