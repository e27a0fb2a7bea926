// A Primitive from the wire (decoded as the plugin codec decodes request
// arguments, so string fields may hold any bytes) into RawData and back,
// with the display, JSON and dereference forms of the decoded value.
//
// Invariants: nothing aborts or throws; texts meant for peers and people
// are valid UTF-8; the error object and a value's own JSON form are
// strict JSON, and the own form reads back;
// a value of well-formed types that decodes without error and encodes
// without error (its block entries included) decodes again, and then
// encodes to the very same bytes.
#include <cstdint>
#include <string>
#include <string_view>

#include "deterministic.h"
#include "fuzz_check.h"
#include "llx.pb.h"
#include "llx/convert.h"
#include "llx/dereference.h"
#include "llx/json.h"
#include "llx/primitive.h"
#include "llx/rawdata.h"
#include "providers-sdk/v1/plugin/transport/codec.h"
#include "types/types.h"

namespace {

using llx::Primitive;

const bool kQuiet = fuzz::Quiet();

void CheckOutputs(const llx::RawData& d) {
  std::string text = d.String();
  (void)text;
  std::string json = llx::JSON(d, "", nullptr);
  FUZZ_CHECK(fuzz::ValidUTF8(json), "JSON output is not UTF-8: " + fuzz::Show(json));
  // The output for people goes beyond strict JSON on purpose (bare Inf and
  // NaN, scores as 9.80 (CVSSv3), error entries of blocks); only the error
  // object must always be strict.
  if (d.Error) {
    std::string e = llx::JSONerror(d.Error);
    FUZZ_CHECK(fuzz::ValidJSON(e), "JSON error object is not JSON: " + fuzz::Show(e));
  }

  auto own = d.MarshalJSON();
  if (own.ok()) {
    FUZZ_CHECK(fuzz::ValidUTF8(*own), "MarshalJSON is not UTF-8: " + fuzz::Show(*own));
    FUZZ_CHECK(fuzz::ValidJSON(*own), "MarshalJSON is not JSON: " + fuzz::Show(*own));
    llx::RawData back;
    auto err = back.UnmarshalJSON(*own);
    FUZZ_CHECK(!err, "MarshalJSON does not read back: " + err.Text() + " in " + fuzz::Show(*own));
  }
}

// Whether a type is one the value model builds: simple types are one code
// byte; composites carry well-formed types after their prefix. Garbage after
// a simple code byte (a peer's "unset" with a tail) is kept as given by some
// encoders and dropped by others, so it cannot round-trip.
bool WellFormed(std::string_view t) {
  if (t.empty()) return false;
  switch (t[0]) {
    case types::code::Array:
      return WellFormed(t.substr(1));
    case types::code::Map:
      return t.size() >= 3 && WellFormed(t.substr(2));
    case types::code::Resource:
    case types::code::Function:
      return true;
    default:
      return t.size() == 1;
  }
}

// The types of a primitive tree, children included.
bool TreeWellFormed(const Primitive& p, int depth = 0) {
  if (depth > llx::kMaxValueDepth + 2 || !WellFormed(p.type())) return false;
  for (const auto& c : p.array()) {
    if (!TreeWellFormed(c, depth + 1)) return false;
  }
  for (const auto& [k, c] : p.map()) {
    if (!TreeWellFormed(c, depth + 1)) return false;
  }
  return true;
}

// Block entries are encoded through their Result, which keeps only the
// type of an entry whose value does not encode (a ref has no encoder), so
// only values whose every nested entry encodes can round-trip.
bool EntriesEncode(const llx::Value& v, int depth = 0) {
  if (depth > llx::kMaxValueDepth + 2) return false;
  if (auto* d = v.if_data()) {
    Primitive p;
    if (d->Error || llx::raw2primitive(d->value, d->Type, &p)) return false;
    return EntriesEncode(d->value, depth + 1);
  }
  if (auto* l = v.if_list()) {
    for (const auto& e : *l) {
      if (!EntriesEncode(e, depth + 1)) return false;
    }
  }
  if (auto* m = v.if_map()) {
    for (const auto& [k, e] : *m) {
      if (!EntriesEncode(e, depth + 1)) return false;
    }
  }
  if (auto* m = v.if_int_map()) {
    for (const auto& [k, e] : *m) {
      if (!EntriesEncode(e, depth + 1)) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Primitive p;
  if (plugin::transport::codec::Unmarshal(bytes, &p)) return 0;

  (void)llx::LabelV2(p);
  (void)llx::LabelV1(p);
  (void)llx::Size(p);
  (void)llx::RefV2(p);
  (void)llx::RefV1(p);
  (void)llx::IsNil(&p);

  llx::RawDataPtr d = llx::PrimitiveRawData(p);
  FUZZ_CHECK(d != nullptr, "no RawData");
  // The moving decoder sees the same value.
  Primitive copy = p;
  llx::RawDataPtr moved = llx::PrimitiveRawData(std::move(copy));
  FUZZ_CHECK(moved->Type == d->Type, "moving decode gives another type");
  FUZZ_CHECK(static_cast<bool>(moved->Error) == static_cast<bool>(d->Error), "moving decode differs in error");

  // The equality rows take the native kind of their type for granted: a
  // value decoded without error must have it.
  if (!d->Error) {
    auto row = llx::TypeEqual().find(d->Type);
    if (row != llx::TypeEqual().end()) {
      bool same = row->second(d->value, d->value);
      const double* f = d->value.if_float();
      FUZZ_CHECK(same || (f != nullptr && *f != *f), "a value differs from itself: " + d->String());
    }
  }
  (void)d->IsTruthy();
  (void)d->IsSuccess();
  if (d->Type == types::Score()) (void)d->Score();
  CheckOutputs(*d);

  auto deref = llx::Dereference(d, "", nullptr);
  if (deref.ok()) CheckOutputs(**deref);

  // Back to the wire.
  vindlux::llx::Result r;
  d->Result(&r);
  FUZZ_CHECK(fuzz::ValidUTF8(r.error()), "Result error is not UTF-8: " + fuzz::Show(r.error()));
  vindlux::llx::Result cast;
  (void)d->CastResult(types::Bool(), &cast);
  (void)d->CastResult(types::String(), &cast);
  (void)d->CastResult(d->Type, &cast);

  Primitive direct;
  auto enc = llx::raw2primitive(d->value, d->Type, &direct);
  if (!d->Error && !enc && TreeWellFormed(p) && EntriesEncode(d->value)) {
    FUZZ_CHECK(r.error().empty(), "Result of a clean value has an error: " + fuzz::Show(r.error()));
    std::string first = fuzz::Deterministic(r.data());
    FUZZ_CHECK(first == fuzz::Deterministic(direct), "Result and raw2primitive disagree");
    llx::RawDataPtr again = llx::ResultRawData(&r);
    FUZZ_CHECK(again != nullptr, "no RawData of a Result");
    FUZZ_CHECK(!again->Error, "re-encoded value does not decode: " + again->Error.Text());
    vindlux::llx::Result r2;
    again->Result(&r2);
    FUZZ_CHECK(r2.error().empty(), "second encoding fails: " + fuzz::Show(r2.error()));
    std::string second = fuzz::Deterministic(r2.data());
    FUZZ_CHECK(first == second, "encode(decode(x)) is not stable: " + fuzz::Show(first) + " vs " + fuzz::Show(second));
  }
  return 0;
}
