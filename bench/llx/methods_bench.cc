// String and version method rows through the dispatch table, next to the
// bare work each one does (the floor), measured in the same run:
//
//   downcase_ascii   "downcase" of 4 KiB of ASCII; floor: a byte loop with
//                    std::tolower into a new string
//   downcase_utf8    "downcase" of 4 KiB of mixed UTF-8 (Latin, Greek,
//                    Cyrillic, CJK, ASCII); floor: ICU's u_strToLower on the
//                    same text, with the UTF-8 to UTF-16 and back conversions
//                    it needs
//   find             "find" of [0-9]+ over 4 KiB; floor: RE2's own loop
//                    (FindAndConsume) collecting the matches
//   version_inrange  version "inRange" ('1.2.3', '1.0', '2.0'); floor: the
//                    version and both constraints parsed and checked by the
//                    semver library directly
//
// Each floor also builds the one result value that the row returns. Each
// row resolves its arguments through an executor that answers at once
// (row_bench.h). At the end the ratios ours / floor are printed.
#include <benchmark/benchmark.h>

#include <cctype>
#include <string>
#include <vector>

#include <re2/re2.h>
#include <unicode/ustring.h>

#include "../ratio_reporter.h"
#include "llx/rawdata.h"
#include "row_bench.h"
#include "utils/semver/constraint.h"
#include "utils/semver/version.h"

namespace {

using llx::NewRawData;
using llx::RawDataPtr;
using llx::Value;

using bench::RunRow;

RawDataPtr Text(std::string s) { return NewRawData(types::String(), Value::Text(std::move(s))); }

// About 4 KiB of `unit` repeated.
std::string Repeat(std::string_view unit) {
  std::string s;
  while (s.size() + unit.size() <= 4096) s += unit;
  return s;
}

const std::string& AsciiText() {
  static const std::string s = Repeat("The Quick Brown Fox Jumps Over The Lazy Dog, 42 Times! ");
  return s;
}

const std::string& MixedText() {
  static const std::string s = Repeat("Ärger Über Ölfässer ΑΒΓΔ Ωμέγα Привет МИР 東京 Tokyo ");
  return s;
}

const std::string& DigitsText() {
  static const std::string s = Repeat("port ethernet1/12 vlan 300 mtu 1500; ");
  return s;
}

void BM_DowncaseAscii(benchmark::State& state) {
  RunRow(state, types::code::String, "downcase", Text(AsciiText()), std::vector<RawDataPtr>{});
}
BENCHMARK(BM_DowncaseAscii)->Name("downcase_ascii");

void BM_DowncaseAsciiFloor(benchmark::State& state) {
  const std::string& in = AsciiText();
  for (auto _ : state) {
    std::string out(in.size(), '\0');
    for (size_t i = 0; i < in.size(); ++i) out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(in[i])));
    benchmark::DoNotOptimize(Text(std::move(out)));
  }
}
BENCHMARK(BM_DowncaseAsciiFloor)->Name("downcase_ascii/floor");

void BM_DowncaseUtf8(benchmark::State& state) {
  RunRow(state, types::code::String, "downcase", Text(MixedText()), std::vector<RawDataPtr>{});
}
BENCHMARK(BM_DowncaseUtf8)->Name("downcase_utf8");

void BM_DowncaseUtf8Floor(benchmark::State& state) {
  const std::string& in = MixedText();
  std::vector<UChar> wide(in.size() + 1);
  std::vector<UChar> lower(in.size() * 2 + 1);
  for (auto _ : state) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = 0;
    u_strFromUTF8(wide.data(), static_cast<int32_t>(wide.size()), &n, in.data(), static_cast<int32_t>(in.size()),
                  &status);
    int32_t m = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), wide.data(), n, "", &status);
    std::string out(static_cast<size_t>(m) * 3, '\0');
    int32_t k = 0;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &k, lower.data(), m, &status);
    if (U_FAILURE(status)) state.SkipWithError("ICU failed");
    out.resize(static_cast<size_t>(k));
    benchmark::DoNotOptimize(Text(std::move(out)));
  }
}
BENCHMARK(BM_DowncaseUtf8Floor)->Name("downcase_utf8/floor");

void BM_Find(benchmark::State& state) {
  RunRow(state, types::code::String, "find", Text(DigitsText()), NewRawData(types::Regex(), Value::Text("[0-9]+")));
}
BENCHMARK(BM_Find)->Name("find");

void BM_FindFloor(benchmark::State& state) {
  const std::string& in = DigitsText();
  RE2 re("([0-9]+)");
  for (auto _ : state) {
    re2::StringPiece input(in);
    re2::StringPiece m;
    llx::ValueList found;
    while (RE2::FindAndConsume(&input, re, &m)) found.push_back(Value::Text(std::string(m)));
    benchmark::DoNotOptimize(NewRawData(types::Array(types::String()), Value::List(std::move(found))));
  }
}
BENCHMARK(BM_FindFloor)->Name("find/floor");

void BM_VersionInRange(benchmark::State& state) {
  RunRow(state, types::code::Version, "inRange", NewRawData(types::Version(), Value::Text("1.2.3")),
         std::vector<RawDataPtr>{Text("1.0"), Text("2.0")});
}
BENCHMARK(BM_VersionInRange)->Name("version_inrange");

void BM_VersionInRangeFloor(benchmark::State& state) {
  for (auto _ : state) {
    auto v = semver::Version::Parse("1.2.3");
    auto lo = semver::Constraints::Parse(">= 1.0");
    auto hi = semver::Constraints::Parse("<= 2.0");
    bool in = v.ok() && lo.ok() && hi.ok() && lo->Check(*v) && hi->Check(*v);
    benchmark::DoNotOptimize(in);
    if (!in) state.SkipWithError("not in range");
  }
}
BENCHMARK(BM_VersionInRangeFloor)->Name("version_inrange/floor");

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  return bench::RunAndPrintRatios("the same work done directly");
}
