// The value model's JSON readers on arbitrary bytes: a value's own JSON
// form (RawData::UnmarshalJSON) and the JSON form of types.
//
// Invariants: nothing aborts or throws; a failed read leaves the value or
// type as it was; a value that reads writes strict JSON again, which reads
// to a value that writes the very same text; a type that reads writes a
// form that reads back to the same bytes.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "llx/json.h"
#include "llx/rawdata.h"
#include "types/types.h"

namespace {

const bool kQuiet = fuzz::Quiet();

void ReadValue(std::string_view json) {
  llx::RawData v{types::Int(), llx::Value::Int(42), {}};
  if (multierr::Error err = v.UnmarshalJSON(json)) {
    FUZZ_CHECK(v.Type == types::Int() && v.value.if_int() && *v.value.if_int() == 42 && !v.Error,
               "a failed read changed the value: " + err.Text());
    return;
  }
  (void)v.String();
  std::string people = llx::JSON(v, "", nullptr);
  FUZZ_CHECK(fuzz::ValidUTF8(people), "JSON output is not UTF-8: " + fuzz::Show(people));
  vindlux::llx::Result r;
  v.Result(&r);
  FUZZ_CHECK(fuzz::ValidUTF8(r.error()), "Result error is not UTF-8: " + fuzz::Show(r.error()));

  auto written = v.MarshalJSON();
  if (!written.ok()) return;  // e.g. a float that JSON has no number for
  FUZZ_CHECK(fuzz::ValidJSON(*written), "written form is not JSON: " + fuzz::Show(*written));
  llx::RawData back;
  multierr::Error again = back.UnmarshalJSON(*written);
  FUZZ_CHECK(!again, "written form does not read back: " + again.Text() + " in " + fuzz::Show(*written));
  FUZZ_CHECK(back.Type == v.Type, "written form reads back to another type: " + fuzz::Show(*written));
  auto twice = back.MarshalJSON();
  FUZZ_CHECK(twice.ok(), "second writing fails: " + twice.error().Text());
  FUZZ_CHECK(*twice == *written, "writing is not stable: " + fuzz::Show(*written) + " vs " + fuzz::Show(*twice));
}

void ReadType(std::string_view json) {
  auto t = types::Type::FromJSON(json);
  types::Type into = types::Array(types::String());
  multierr::Error err = into.UnmarshalJSON(json);
  FUZZ_CHECK(static_cast<bool>(err) != t.ok(), "FromJSON and UnmarshalJSON disagree");
  if (err) {
    FUZZ_CHECK(into == types::Array(types::String()), "a failed read changed the type");
    return;
  }
  FUZZ_CHECK(into == *t, "FromJSON and UnmarshalJSON read different types");
  (void)t->SafeLabel();
  (void)t->TryLabel();
  (void)t->TryChild();
  (void)t->TryKey();
  (void)t->TryResourceName();
  (void)t->ContainsResource();
  std::string written = t->ToJSON();
  FUZZ_CHECK(fuzz::ValidJSON(written), "a type's JSON is not JSON: " + fuzz::Show(written));
  auto back = types::Type::FromJSON(written);
  FUZZ_CHECK(back.ok(), "a type's JSON does not read back: " + fuzz::Show(written));
  // Bytes that are not UTF-8 are written as U+FFFD, so only valid ones
  // come back unchanged.
  if (fuzz::ValidUTF8(t->bytes())) {
    FUZZ_CHECK(*back == *t, "a type's JSON reads back to another type: " + fuzz::Show(written));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view json(reinterpret_cast<const char*>(data), size);
  ReadValue(json);
  ReadType(json);
  return 0;
}
