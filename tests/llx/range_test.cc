/*
 * Pins the byte form of ranges and the text they cut out. Ranges built with the Add calls are
 * compared with hand-written bytes, and those bytes are then decoded, so encoder and decoder are
 * held to one fixed format. A second group feeds damaged bytes to the decoder and reads the log
 * line it leaves through a writer installed in the global logger. The extraction tests run tables
 * of range, limits and wanted text through one shared helper; lines and columns count from 1.
 */
#include "llx/range.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <mutex>

#include "logger/logger.h"

namespace llx {
namespace {

using ::testing::HasSubstr;

// Takes ints because a brace list of char would reject values above 0x7f as narrowing where char
// is signed. push_back keeps zero bytes, at which a C string would end; the 0x00 groups further
// down depend on that.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

using Values = std::vector<std::vector<uint32_t>>;

TEST(Range, EntriesEncodeAndRoundTrip) {
  struct Case {
    const char* what;
    Range range;
    std::string bytes;
    Values values;
    // What String() gives; a range without entries prints as "undefined" instead of nothing.
    const char* text;
  };
  // The largest line doubles to 2^33 - 2, which no longer fits 32 bits. It takes five varint
  // bytes, hence the length nibble 5; doubling in 32 bits would lose the top bit.
  const uint32_t kMax = std::numeric_limits<uint32_t>::max();
  const Case cases[] = {
      {"empty", Range(), "", {}, "undefined"},
      {"line", Range().AddLine(5), Bytes({0x11, 0x10, 0x0a}), {{5}}, "5"},
      {"line 64", Range().AddLine(64), Bytes({0x11, 0x20, 0x80, 0x01}), {{64}}, "64"},
      {"lines", Range().AddLineRange(3, 7), Bytes({0x12, 0x11, 0x06, 0x0e}), {{3, 7}}, "3-7"},
      {"columns",
       Range().AddColumnRange(2, 1, 10),
       Bytes({0x13, 0x10, 0x04, 0x11, 0x02, 0x14}),
       {{2, 1, 10}},
       "2:1-10"},
      {"lines and columns",
       Range().AddLineColumnRange(1, 3, 5, 8),
       Bytes({0x14, 0x11, 0x02, 0x06, 0x11, 0x0a, 0x10}),
       {{1, 3, 5, 8}},
       "1:5-3:8"},
      {"appended",
       Range().AddLineRange(3, 7).AddLine(5),
       Bytes({0x12, 0x11, 0x06, 0x0e, 0x11, 0x10, 0x0a}),
       {{3, 7}, {5}},
       "3-7,5"},
      {"largest line",
       Range().AddLine(kMax),
       Bytes({0x11, 0x50, 0xfe, 0xff, 0xff, 0xff, 0x1f}),
       {{kMax}},
       "4294967295"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.range.bytes(), c.bytes);
    EXPECT_EQ(c.range.IsEmpty(), c.bytes.empty());
    // Decodes the expected bytes, not those the builder produced, so matching errors in both
    // directions cannot cancel out.
    Range decoded(c.bytes);
    EXPECT_EQ(decoded.ExtractAll(), c.values);
    EXPECT_EQ(decoded.String(), c.text);
  }

  // Entries keep their order and are not merged: 5 stays ahead of 3-7 although it lies inside it.
  // The last call takes both lines first and then both columns, so 1, 2, 3, 4 reads as 1:3-2:4.
  Range mixed = Range().AddLine(5).AddLineRange(3, 7).AddColumnRange(9, 2, 4).AddLineColumnRange(1, 2, 3, 4);
  EXPECT_EQ(mixed.String(), "5,3-7,9:2-4,1:3-2:4");
}

// AddLine returns a new range and leaves base unchanged, so a call whose result is dropped has no
// effect.
TEST(Range, AppendingLeavesTheOriginalAlone) {
  Range base = Range().AddLineRange(3, 7);
  Range more = base.AddLine(5);
  EXPECT_EQ(base.String(), "3-7");
  EXPECT_EQ(more.String(), "3-7,5");
}

// Walks a range entry by entry, with the caller passing rest on to the next step. rest has to
// equal a range built from the remaining entries alone. Once the range is used up, a further step
// returns no values and an empty rest instead of failing.
TEST(Range, ExtractNextReturnsValuesAndRest) {
  Range r = Range().AddLineRange(3, 7).AddLine(5);
  auto first = r.ExtractNext();
  EXPECT_EQ(first.values, (std::vector<uint32_t>{3, 7}));
  EXPECT_EQ(first.rest, Range().AddLine(5));
  auto second = first.rest.ExtractNext();
  EXPECT_EQ(second.values, (std::vector<uint32_t>{5}));
  EXPECT_TRUE(second.rest.IsEmpty());
  auto none = second.rest.ExtractNext();
  EXPECT_TRUE(none.values.empty());
  EXPECT_TRUE(none.rest.IsEmpty());
}

// Collects log lines in memory. The line arrives as a view, so Write copies it into a string of
// its own; the mutex keeps writes from several threads apart.
class Capture final : public logger::Writer {
 public:
  void Write(std::string_view line) override {
    std::lock_guard<std::mutex> lock(mu);
    lines.emplace_back(line);
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

class RangeDecodeTest : public ::testing::Test {
 protected:
  // A new writer per test means an empty list, and the fixture keeps its own pointer to read it.
  // Without colours no escape codes precede the "x " that the test looks for, and the warn level
  // still lets errors through. Nothing here undoes the logger setup after a test.
  void SetUp() override {
    capture = std::make_shared<Capture>();
    logger::InstallConsole(capture, colors::Profile::kNoColor);
    logger::SetGlobalLevel(logger::Level::kWarn);
  }
  std::shared_ptr<Capture> capture;
};

TEST_F(RangeDecodeTest, MalformedBytesEndDecodingWithALogLine) {
  struct Case {
    const char* what;
    std::string bytes;
    Values values;  // what decodes before the fault
    // Matched as a substring, since the logged line also carries a prefix.
    const char* log;
  };
  // 0x30 announces three bytes where one follows. 0x13 needs two groups, and the one present holds
  // just the first value. A lone 0x80 fits its announced length but has the continuation bit set,
  // so the varint has no end; that is a malformed value, not a short entry.
  const Case cases[] = {
      {"version 2", Bytes({0x21, 0x10, 0x0a}), {}, "failed to extract range, version is unsupported"},
      {"version 0", Bytes({0x01, 0x10, 0x0a}), {}, "failed to extract range, version is unsupported"},
      {"five values", Bytes({0x15, 0x10, 0x0a}), {}, "failed to extract range, wrong number of entries"},
      {"no values", Bytes({0x10, 0x10, 0x0a}), {}, "failed to extract range, wrong number of entries"},
      {"header alone", Bytes({0x11}), {}, "failed to extract range, entry is cut short"},
      {"second group missing", Bytes({0x13, 0x10, 0x04}), {}, "failed to extract range, entry is cut short"},
      {"length nibble past the end", Bytes({0x11, 0x30, 0x0a}), {}, "failed to extract range, entry is cut short"},
      {"second value past the end", Bytes({0x12, 0x11, 0x06}), {}, "failed to extract range, entry is cut short"},
      {"varint cut short", Bytes({0x11, 0x10, 0x80}), {}, "failed to extract range, malformed value"},
      {"good entry, then a bad one",
       Bytes({0x11, 0x10, 0x04, 0x21, 0x10, 0x04, 0x11, 0x10, 0x06}),
       {{2}},
       "failed to extract range, version is unsupported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case, or the count of one below would include lines logged by earlier
    // cases.
    capture->lines.clear();
    Range r(c.bytes);
    EXPECT_EQ(r.ExtractAll(), c.values);
    ASSERT_EQ(capture->lines.size(), 1u);
    EXPECT_THAT(capture->lines[0], HasSubstr(c.log));
    EXPECT_THAT(capture->lines[0], ::testing::StartsWith("x "));  // error level
    if (c.values.empty()) {
      EXPECT_EQ(r.String(), "undefined");
    }
    EXPECT_EQ(r.ExtractString("a\nb\nc", {.MaxLines = -1, .MaxColumns = 80}),
              c.values.empty() ? "" : "b\n");  // nothing past the fault
  }
}

// The header count fixes how many groups are read, one for 1 or 2 and two for 3 or 4, while the
// nibbles decide how many values come out.
TEST_F(RangeDecodeTest, ValueCountFollowsTheLengthNibbles) {
  // A single-value header whose group announces two values yields both; a
  // group with no lengths yields an entry without values, which is skipped.
  Range r(Bytes({0x11, 0x11, 0x06, 0x0e, 0x13, 0x00, 0x00, 0x11, 0x10, 0x0a}));
  EXPECT_EQ(r.ExtractAll(), (Values{{3, 7}, {5}}));
  EXPECT_EQ(r.String(), "3-7,5");
  // Values are taken by their low 32 bits; bytes after a varint inside its
  // announced length are ignored.
  EXPECT_EQ(Range(Bytes({0x11, 0x10, 0x01})).ExtractAll(), (Values{{4294967295u}}));
  // 0x30 announces three bytes; 0x0a ends the varint at 5 and both 0xff are stepped over. In the
  // check before this one, 0x01 is zigzag for -1, whose low 32 bits are 4294967295.
  EXPECT_EQ(Range(Bytes({0x11, 0x30, 0x0a, 0xff, 0xff})).ExtractAll(), (Values{{5}}));
  // These forms count as valid input, so they must not leave a log line.
  EXPECT_TRUE(capture->lines.empty());
}

// The last line gets no line feed: Numbered(2) is "line1\nline2". The tests use this to see how an
// unterminated last line comes out. An n below 1 gives empty text.
std::string Numbered(int n) {
  std::string text;
  for (int i = 1; i <= n; ++i) {
    if (i > 1) text += '\n';
    text += "line" + std::to_string(i);
  }
  return text;
}

struct ExtractCase {
  const char* what;
  Range range;
  ExtractConfig config;
  std::string want;
};

void ExpectExtracts(std::string_view text, const std::vector<ExtractCase>& cases) {
  for (const auto& c : cases) {
    // A failure is reported at the same source line for all cases, so the trace is what tells them
    // apart.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.range.ExtractString(text, c.config), c.want);
  }
}

// 80 columns is wider than the lines extracted with it, so width plays no part in those cases.
const ExtractConfig kWide{.MaxLines = 5, .MaxColumns = 80};

// MaxLines counts output lines, dots included. The lines left beside the dots are split between
// head and tail, the head taking the odd one: 8 lines under a limit of 4 give two, dots, one. A
// span one line over the limit stays whole, so 6 lines pass a limit of 5 and a one-line span
// passes 0.
TEST(RangeExtract, LinesAndSpans) {
  const std::string text = Numbered(10);
  ExpectExtracts(
      text,
      {
          {"one line", Range().AddLine(3), kWide, "line3\n"},
          {"last line has no line feed", Range().AddLine(10), kWide, "line10"},
          {"line 0", Range().AddLine(0), kWide, ""},
          {"line past the end", Range().AddLine(11), kWide, ""},
          {"span of 6 with 5 lines is whole", Range().AddLineRange(1, 6), kWide,
           "line1\nline2\nline3\nline4\nline5\nline6\n"},
          {"span of 7 with 5 lines is elided", Range().AddLineRange(1, 7), kWide, "line1\nline2\n...\nline6\nline7\n"},
          {"span of 8 with 4 lines",
           Range().AddLineRange(2, 9),
           {.MaxLines = 4, .MaxColumns = 80},
           "line2\nline3\n...\nline9\n"},
          {"span with 1 line", Range().AddLineRange(2, 9), {.MaxLines = 1, .MaxColumns = 80}, "...\n"},
          {"span with 0 lines", Range().AddLineRange(2, 9), {.MaxLines = 0, .MaxColumns = 80}, "...\n"},
          {"single-line span with 0 lines", Range().AddLineRange(2, 2), {.MaxLines = 0, .MaxColumns = 80}, "line2\n"},
          {"negative limit is no limit", Range().AddLineRange(1, 10), {.MaxLines = -1, .MaxColumns = 80}, text},
          {"end past the text", Range().AddLineRange(8, 20), kWide, "line8\nline9\nline10"},
          {"end 0 runs to the end", Range().AddLineRange(9, 0), kWide, "line9\nline10"},
          {"start 0 is line 1", Range().AddLineRange(0, 2), kWide, "line1\nline2\n"},
          {"start past the text", Range().AddLineRange(12, 15), kWide, ""},
          {"end before start", Range().AddLineRange(5, 3), kWide, ""},
          {"entries follow each other", Range().AddLine(2).AddLineRange(4, 5).AddLine(1), kWide,
           "line2\nline4\nline5\nline1\n"},
      });
}

// MaxColumns covers the dots and the line feed. Under 10, a line of 10 bytes and a feed is one too
// long and becomes 6 bytes, three dots and the feed. The dots themselves are not shortened, even
// at 0.
TEST(RangeExtract, WidthBudget) {
  ExpectExtracts(
      "123456789\n1234567890\nabcdefghij\n\n",
      {
          {"9 bytes and a line feed fit 10", Range().AddLine(1), {.MaxLines = 5, .MaxColumns = 10}, "123456789\n"},
          {"10 bytes and a line feed do not", Range().AddLine(2), {.MaxLines = 5, .MaxColumns = 10}, "123456...\n"},
          {"budget of 3 keeps only dots", Range().AddLine(2), {.MaxLines = 5, .MaxColumns = 4}, "...\n"},
          {"no columns: every line is dots but the empty last one",
           Range().AddLineRange(1, 5),
           {.MaxLines = -1, .MaxColumns = 0},
           "...\n...\n...\n...\n"},
      });
  ExpectExtracts(
      "1234567890",
      {
          {"last line has the whole budget", Range().AddLine(1), {.MaxLines = 5, .MaxColumns = 10}, "1234567890"},
      });
}

TEST(RangeExtract, LineNumbers) {
  const std::string text = Numbered(12);
  const ExtractConfig numbered{.MaxLines = -1, .MaxColumns = 80, .ShowLineNumbers = true, .LineNumberPadding = 2};
  const ExtractConfig tight{.MaxLines = 3, .MaxColumns = 80, .ShowLineNumbers = true, .LineNumberPadding = 1};
  ExpectExtracts(text, {
                           {"no width", Range().AddLine(7), numbered, "7:  line7\n"},
                           {"span sets the width for itself and what follows",
                            Range().AddLineRange(9, 12).AddLine(3),
                            {.MaxLines = -1, .MaxColumns = 80, .ShowLineNumbers = true, .LineNumberPadding = 1},
                            " 9: line9\n10: line10\n11: line11\n12: line12 3: line3\n"},
                           {"dots carry no number", Range().AddLineRange(1, 12), tight, " 1: line1\n...\n12: line12"},
                           {"line numbers take nothing from the width budget",
                            Range().AddLine(2),
                            {.MaxLines = 1, .MaxColumns = 5, .ShowLineNumbers = true},
                            "2:l...\n"},
                       });
}

// A column span ignores MaxColumns and line numbers. It takes the line feed along once it reaches
// the line's last byte: 7-11 of "hello world" gives "world\n", 1-5 a bare "hello". An end past the
// line is cut back, but a start past it gives nothing, not even the feed.
TEST(RangeExtract, ColumnsOnOneLine) {
  ExpectExtracts("hello world\nsecond\nlast",
                 {
                     {"to the line's end", Range().AddColumnRange(1, 7, 11), kWide, "world\n"},
                     {"end cut to the line", Range().AddColumnRange(1, 7, 100), kWide, "world\n"},
                     {"inside the line", Range().AddColumnRange(1, 1, 5), kWide, "hello"},
                     {"start 0 is column 1", Range().AddColumnRange(1, 0, 3), kWide, "hel"},
                     {"last line", Range().AddColumnRange(3, 1, 4), kWide, "last"},
                     {"no number and no budget",
                      Range().AddColumnRange(2, 1, 6),
                      {.MaxLines = 1, .MaxColumns = 2, .ShowLineNumbers = true},
                      "second\n"},
                     {"start after end", Range().AddColumnRange(1, 9, 3), kWide, ""},
                     {"start past the line", Range().AddColumnRange(1, 20, 30), kWide, ""},
                     {"line past the text", Range().AddColumnRange(4, 1, 2), kWide, ""},
                     {"line 0", Range().AddColumnRange(0, 1, 2), kWide, ""},
                 });
}

// The arguments are start line, end line, start column, end column. Here the end must lie past the
// last byte to include the feed: "alpha beta" has 10 bytes, so ending at 10 gives "beta" and
// ending at 20 gives "beta\n".
TEST(RangeExtract, FromLineAndColumnToLineAndColumn) {
  // A start column past the line keeps the feed when the range ends on that line, but drops it
  // when the range goes on to a later one: column 20 yields "ga", column 11 "\nga". When the end
  // line is past the text, its column is ignored and the rest of the text is taken.
  ExpectExtracts(
      "alpha beta\ngamma\ndelta epsilon\nzeta",
      {
          {"one line", Range().AddLineColumnRange(1, 1, 7, 10), kWide, "beta"},
          {"one line, end past it", Range().AddLineColumnRange(1, 1, 7, 20), kWide, "beta\n"},
          {"one line, start past it", Range().AddLineColumnRange(1, 1, 12, 20), kWide, "\n"},
          {"one line, start past it, end inside", Range().AddLineColumnRange(1, 1, 12, 5), kWide, ""},
          {"one line, start after end", Range().AddLineColumnRange(1, 1, 6, 3), kWide, ""},
          {"three lines", Range().AddLineColumnRange(1, 3, 7, 5), kWide, "beta\ngamma\ndelta"},
          {"end column past line B", Range().AddLineColumnRange(1, 2, 1, 99), kWide, "alpha beta\ngamma\n"},
          {"end line past the text", Range().AddLineColumnRange(2, 9, 3, 1), kWide, "mma\ndelta epsilon\nzeta"},
          {"start on the last line, end past the text", Range().AddLineColumnRange(4, 9, 2, 1), kWide, "eta"},
          {"start column past line A", Range().AddLineColumnRange(1, 2, 20, 2), kWide, "ga"},
          {"start column just past line A", Range().AddLineColumnRange(1, 2, 11, 2), kWide, "\nga"},
          {"end line 0", Range().AddLineColumnRange(1, 0, 1, 2), kWide, ""},
          {"start past the text", Range().AddLineColumnRange(5, 9, 1, 2), kWide, ""},
          {"start line 0 is an empty first line", Range().AddLineColumnRange(0, 2, 1, 3), kWide, "\nalpha beta\ngam"},
      });
  const std::string text = Numbered(12);
  ExpectExtracts(text, {
                           {"middle lines elided to MaxLines - 2",
                            Range().AddLineColumnRange(1, 10, 1, 3),
                            {.MaxLines = 4, .MaxColumns = 80},
                            "line1\nline2\n...\nlin"},
                           {"numbered to the width of the last line",
                            Range().AddLineColumnRange(9, 11, 1, 2),
                            {.MaxLines = 10, .MaxColumns = 80, .ShowLineNumbers = true},
                            " 9:line9\n10:line10\n11:li"},
                       });
}

// Whatever the entries hold, extraction stays within the text; under the
// sanitizers any read past a line or the value list fails here.
TEST(RangeExtract, OddEntriesNeverAbort) {
  // Values on both sides of the bounds of these short texts; the largest one wraps to 0 if 1 is
  // added in 32 bits.
  const uint32_t odd[] = {0, 1, 2, 3, 7, 100, std::numeric_limits<uint32_t>::max()};
  const std::string texts[] = {"", "a", "ab\n", "abc\ndef\n\nxyz"};
  // The lowest int is included because taking 1 or 2 from it would overflow.
  const ExtractConfig configs[] = {
      {.MaxLines = -1, .MaxColumns = 80, .ShowLineNumbers = true, .LineNumberPadding = 1},
      {.MaxLines = 0, .MaxColumns = 0},
      {.MaxLines = 1, .MaxColumns = 3},
      {.MaxLines = std::numeric_limits<int>::min(), .MaxColumns = std::numeric_limits<int>::min()},
  };
  size_t written = 0;
  for (const auto& text : texts) {
    for (const auto& cfg : configs) {
      for (uint32_t a : odd) {
        for (uint32_t b : odd) {
          written += Range().AddLine(a).ExtractString(text, cfg).size();
          written += Range().AddLineRange(a, b).ExtractString(text, cfg).size();
          for (uint32_t c : odd) {
            written += Range().AddColumnRange(a, b, c).ExtractString(text, cfg).size();
            for (uint32_t d : odd) {
              written += Range().AddLineColumnRange(a, b, c, d).ExtractString(text, cfg).size();
            }
          }
        }
      }
    }
  }
  // Shows that at least some combinations produced text, so the loops did not pass on empty output
  // alone.
  EXPECT_GT(written, 0u);
}

}  // namespace
}  // namespace llx
