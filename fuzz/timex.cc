// Time texts on arbitrary bytes, read with every way Parse offers: no
// layout (all known layouts in turn), a layout by name, and a custom layout
// taken from the input.
//
// Input: one selector byte (the named layout), one length-prefixed part
// (the custom layout), the rest (the value).
//
// Invariants: nothing aborts or overflows; error texts are valid UTF-8
// (quoted values escape what is not); a time that reads prints an RFC 3339
// text that reads back to the same instant.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "utils/timex/parse.h"

namespace {

const bool kQuiet = fuzz::Quiet();

constexpr std::string_view kNames[] = {"ansic",   "rfc822",  "rfc822z", "rfc850",   "rfc1123", "rfc1123z",
                                       "rfc3339", "kitchen", "stamp",   "datetime", "date",    "time"};

void Check(const multierr::Result<timex_::Time>& t) {
  if (!t.ok()) {
    std::string text = t.error().Text();
    FUZZ_CHECK(fuzz::ValidUTF8(text), "error text is not UTF-8: " + fuzz::Show(text));
    return;
  }
  (void)t->String();
  (void)t->ToCivil();
  (void)t->UTC();
  auto text = t->MarshalRFC3339Nano();
  if (!text.ok()) return;  // a year outside 0 to 9999
  FUZZ_CHECK(*text == t->FormatRFC3339Nano(), "MarshalRFC3339Nano and FormatRFC3339Nano disagree");
  // RFC 3339 offsets have minutes only.
  if (t->Offset().offset % 60 != 0) return;
  auto back = timex_::Parse(*text, "rfc3339");
  FUZZ_CHECK(back.ok(), "an RFC 3339 text does not read back: " + fuzz::Show(*text) + ": " + back.error().Text());
  FUZZ_CHECK(back->Equal(*t), "an RFC 3339 text reads back to another instant: " + fuzz::Show(*text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader in(data, size);
  uint8_t selector = in.Byte();
  std::string_view layout = in.Part();
  std::string_view value = in.Rest();

  Check(timex_::Parse(value, ""));
  Check(timex_::Parse(value, kNames[selector % std::size(kNames)]));
  if (!layout.empty()) Check(timex_::Parse(value, layout));
  Check(timex_::ParseLayout(layout, value));
  return 0;
}
