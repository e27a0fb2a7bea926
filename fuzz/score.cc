// Score values on arbitrary bytes: CVSS vector texts and score bytes as a
// peer may send them.
//
// Invariants: nothing aborts or reads past its bytes; a vector that parses
// gives valid CVSS bytes with a score from 0 to 10 and a value from 0 to
// 100 that agree with its display text; readers of score bytes agree with
// each other on what is malformed.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "fuzz_check.h"
#include "llx/score.h"

namespace {

const bool kQuiet = fuzz::Quiet();

void CheckBytes(std::string_view bytes) {
  auto value = llx::scoreValue(bytes);
  auto score = llx::cvssv3score(bytes);
  std::string text = llx::ScoreString(bytes);
  if (score.ok()) {
    FUZZ_CHECK(*score >= 0 && *score <= 10, "CVSS score out of range: " + std::to_string(*score));
    FUZZ_CHECK(value.ok(), "CVSS bytes with a score have no value");
    FUZZ_CHECK(*value >= 0 && *value <= 100, "CVSS value out of range: " + std::to_string(*value));
    FUZZ_CHECK(text == fmt::format("{:.2f} (CVSSv3)", *score), "CVSS text disagrees with score: " + text);
  }
  if (!value.ok()) {
    FUZZ_CHECK(text == "<unknown-score-type>" || text == "<invalid-score>",
               "bytes without value have a text: " + fuzz::Show(text));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);

  auto vector = llx::scoreString(in);
  if (vector.ok()) {
    FUZZ_CHECK(vector->size() == 9 && (*vector)[0] == llx::kScoreKindCvssV3, "a vector gives no CVSS bytes");
    FUZZ_CHECK(llx::cvssv3score(*vector).ok(), "the bytes of a parsed vector have no score");
    CheckBytes(*vector);
  }
  (void)llx::cvssv3vector(in);
  CheckBytes(in);

  int64_t n = 0;
  std::memcpy(&n, in.data(), std::min<size_t>(in.size(), sizeof n));
  for (int64_t v : {n, n % 128}) {
    auto plain = llx::scoreVector(v);
    FUZZ_CHECK(plain.ok() == (v >= 0 && v <= 100), "scoreVector accepts or refuses wrongly");
    if (plain.ok()) {
      auto back = llx::scoreValue(*plain);
      FUZZ_CHECK(back.ok() && *back == v, "a plain score does not read back");
      FUZZ_CHECK(llx::ScoreString(*plain) == std::to_string(v), "a plain score's text is wrong");
    }
  }
  return 0;
}
