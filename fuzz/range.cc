// Line ranges on arbitrary bytes: decoding, the text form, and extraction
// from a text.
//
// Input: three settings bytes (MaxLines, MaxColumns, line numbers and
// padding), one length-prefixed part of range bytes, the rest the text.
//
// Invariants: nothing aborts or reads past the bytes; a range rebuilt from
// the decoded entries decodes to the same entries, prints the same text and
// extracts the same part of the text; ExtractNext agrees with ExtractAll.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "llx/range.h"

namespace {

const bool kQuiet = fuzz::Quiet();

llx::Range Rebuild(const std::vector<std::vector<uint32_t>>& entries) {
  llx::Range r;
  for (const auto& v : entries) {
    switch (v.size()) {
      case 1:
        r = r.AddLine(v[0]);
        break;
      case 2:
        r = r.AddLineRange(v[0], v[1]);
        break;
      case 3:
        r = r.AddColumnRange(v[0], v[1], v[2]);
        break;
      case 4:
        r = r.AddLineColumnRange(v[0], v[1], v[2], v[3]);
        break;
      default:
        FUZZ_CHECK(false, "an entry with " + std::to_string(v.size()) + " values");
    }
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader in(data, size);
  llx::ExtractConfig cfg;
  cfg.MaxLines = static_cast<int8_t>(in.Byte());
  cfg.MaxColumns = in.Byte();
  uint8_t flags = in.Byte();
  cfg.ShowLineNumbers = (flags & 1) != 0;
  cfg.LineNumberPadding = (flags >> 1) & 7;
  llx::Range range{std::string(in.Part())};
  std::string_view text = in.Rest();

  auto all = range.ExtractAll();
  llx::RangeEntry next = range.ExtractNext();
  if (!next.values.empty()) {
    FUZZ_CHECK(!all.empty() && all.front() == next.values, "ExtractNext disagrees with ExtractAll");
  }
  FUZZ_CHECK(next.rest.bytes().size() < range.bytes().size() || range.IsEmpty() || next.rest.IsEmpty(),
             "ExtractNext does not advance");
  std::string printed = range.String();
  std::string extracted = range.ExtractString(text, cfg);

  llx::Range rebuilt = Rebuild(all);
  FUZZ_CHECK(rebuilt.ExtractAll() == all, "a rebuilt range decodes to other entries");
  FUZZ_CHECK(rebuilt.String() == printed, "a rebuilt range prints another text: " + printed);
  FUZZ_CHECK(rebuilt.ExtractString(text, cfg) == extracted, "a rebuilt range extracts another text");
  return 0;
}
