/*
 * Encodes line and column pointers as bytes and cuts the text they point to out of a source. The
 * adders append one entry to a copy of the bytes. DecodeEntry reads entries back for ExtractNext
 * and ExtractAll, and String and ExtractString work on ExtractAll's lists, where the number of
 * values, not the header, decides an entry's form. ExtractString passes the lists in order to one
 * Extractor, which splits the text once and gathers all output in a single buffer.
 */
#include "llx/range.h"

#include <algorithm>

#include <fmt/format.h>

#include "llx/varint.h"
#include "logger/logger.h"

namespace llx {
namespace {

constexpr uint8_t kRangeVersion = 1;

void AppendValue(std::string& out, const uint8_t* buf, size_t len) {
  out.append(reinterpret_cast<const char*>(buf), len);
}

// The low nibble stays 0, which DecodeEntry reads as no second value. A value of 0 still takes one
// varint byte, so it stays distinct from an absent one. AddLine(5) appends 0x11 0x10 0x0a, since
// zigzag turns 5 into 10.
void AppendGroup(std::string& out, uint32_t a) {
  uint8_t buf[kMaxVarintLen64];
  size_t len = PutVarint(buf, a);
  out.push_back(static_cast<char>(len << 4));
  AppendValue(out, buf, len);
}

void AppendGroup(std::string& out, uint32_t a, uint32_t b) {
  uint8_t buf_a[kMaxVarintLen64];
  uint8_t buf_b[kMaxVarintLen64];
  size_t len_a = PutVarint(buf_a, a);
  size_t len_b = PutVarint(buf_b, b);
  out.push_back(static_cast<char>((len_a << 4) | len_b));
  AppendValue(out, buf_a, len_a);
  AppendValue(out, buf_b, len_b);
}

char Header(uint8_t values) { return static_cast<char>((kRangeVersion << 4) | values); }

int64_t Digits(int64_t v) {
  int64_t n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

// Decodes the entry at the start of `b` into `values` and sets `used` to its
// length in bytes. False for an empty or malformed entry.
bool DecodeEntry(std::string_view b, std::vector<uint32_t>& values, size_t& used) {
  if (b.empty()) return false;
  auto header = static_cast<uint8_t>(b[0]);
  if (header >> 4 != kRangeVersion) {
    logger::Error().Msg("failed to extract range, version is unsupported");
    return false;
  }
  // The header's count only picks the number of groups; the length nibbles decide how many values
  // are read. Header 0x12 with length byte 0x10 yields one value.
  int groups;
  switch (header & 0x0f) {
    case 1:
    case 2:
      groups = 1;
      break;
    case 3:
    case 4:
      groups = 2;
      break;
    default:
      logger::Error().Msg("failed to extract range, wrong number of entries");
      return false;
  }

  size_t pos = 1;
  for (int g = 0; g < groups; ++g) {
    if (pos >= b.size()) {
      logger::Error().Msg("failed to extract range, entry is cut short");
      return false;
    }
    auto lengths = static_cast<uint8_t>(b[pos++]);
    for (size_t len : {static_cast<size_t>(lengths >> 4), static_cast<size_t>(lengths & 0x0f)}) {
      if (len == 0) continue;
      if (len > b.size() - pos) {
        logger::Error().Msg("failed to extract range, entry is cut short");
        return false;
      }
      auto v = bytes2int(b.substr(pos, len));
      if (!v.ok()) {
        logger::Error().Err(v.error()).Msg("failed to extract range, malformed value");
        return false;
      }
      // Lines and columns are 32-bit; only the low bits of a value count.
      values.push_back(static_cast<uint32_t>(static_cast<uint64_t>(*v)));
      pos += len;
    }
  }
  // Set only on success and then at least 2, so ExtractAll's loop moves on even past an entry
  // without values. After a failure `values` may hold part of the entry, which callers drop.
  used = pos;
  return true;
}

// Writes the entries of one ExtractString call.
class Extractor {
 public:
  // Keeps views into `text`, which must outlive the object. A text ending in a line feed gets an
  // empty last line, and an empty text gives one empty line, so Count() is at least 1.
  Extractor(std::string_view text, const ExtractConfig& config) : cfg_(config) {
    size_t start = 0;
    for (;;) {
      size_t nl = text.find('\n', start);
      if (nl == std::string_view::npos) {
        lines_.push_back(text.substr(start));
        break;
      }
      lines_.push_back(text.substr(start, nl - start));
      start = nl + 1;
    }
  }

  std::string Take() { return std::move(out_); }

  void Entry(const std::vector<uint32_t>& v) {
    switch (v.size()) {
      case 1:
        OneLine(v[0]);
        break;
      case 2:
        Lines(v[0], v[1]);
        break;
      case 3:
        Columns(v[0], v[1], v[2]);
        break;
      case 4:
        LinesAndColumns(v[0], v[1], v[2], v[3]);
        break;
      default:
        break;
    }
  }

 private:
  int64_t Count() const { return static_cast<int64_t>(lines_.size()); }
  // `number` must lie from 1 to Count(); callers check first, because 0 would wrap to a huge
  // index.
  std::string_view Line(int64_t number) const { return lines_[static_cast<size_t>(number - 1)]; }
  bool IsLast(int64_t number) const { return number == Count(); }
  static int64_t Len(std::string_view s) { return static_cast<int64_t>(s.size()); }
  static int64_t StartColumn(uint32_t c) { return c == 0 ? 1 : c; }
  // Bytes from column `from` (1-based) up to and including column `to`;
  // callers keep from <= to + 1 and to within the line.
  static std::string_view Cut(std::string_view line, int64_t from, int64_t to) {
    return line.substr(static_cast<size_t>(from - 1), static_cast<size_t>(to - from + 1));
  }

  void WriteLine(int64_t number, std::string_view line, bool newline) {
    if (cfg_.ShowLineNumbers && number >= 0) {
      if (cfg_.maxLineDigits > 0) {
        out_ += fmt::format("{:>{}}:", number, cfg_.maxLineDigits);
      } else {
        out_ += fmt::format("{}:", number);
      }
      if (cfg_.LineNumberPadding > 0) out_.append(static_cast<size_t>(cfg_.LineNumberPadding), ' ');
    }
    // The line feed counts towards the width, the line number and its padding do not. With
    // MaxColumns 10, a 12-byte line and a line feed, the budget is 9: six bytes and "...", then
    // the line feed. At a budget of 3 or less, a line that is too long leaves only the dots.
    int64_t budget = static_cast<int64_t>(cfg_.MaxColumns) - (newline ? 1 : 0);
    if (Len(line) > budget) {
      if (budget > 3) out_ += line.substr(0, static_cast<size_t>(budget - 3));
      out_ += "...";
    } else {
      out_ += line;
    }
    if (newline) out_ += '\n';
  }

  // Lines `first` to `last` (0-based indexes within the text), shortened to
  // `limit` output lines with a "..." line in the middle; a negative limit
  // is no limit.
  void LineRange(int64_t first, int64_t last, int64_t limit) {
    if (last < first) return;
    auto write = [this](int64_t i) { WriteLine(i + 1, lines_[static_cast<size_t>(i)], i + 1 != Count()); };
    if (limit < 0 || limit >= last - first) {
      for (int64_t i = first; i <= last; ++i) write(i);
      return;
    }
    if (limit <= 0) {
      out_ += "...\n";
      return;
    }
    // The "..." line takes one of the `limit` lines, and the head gets the odd one of the rest.
    // Ten lines at limit 5 give two, the dots and two; at limit 4 they give two, the dots and one.
    int64_t head = limit / 2;
    int64_t tail = limit - head - 1;
    for (int64_t i = first; i < first + head; ++i) write(i);
    out_ += "...\n";
    for (int64_t i = last - tail + 1; i <= last; ++i) write(i);
  }

  void OneLine(int64_t l) {
    if (l == 0 || l > Count()) return;
    WriteLine(l, Line(l), !IsLast(l));
  }

  void Lines(int64_t a, int64_t b) {
    int64_t start = a == 0 ? 1 : a;
    int64_t last = (b == 0 || b > Count()) ? Count() : b;
    cfg_.maxLineDigits = static_cast<int>(Digits(last - 1));
    LineRange(start - 1, last - 1, cfg_.MaxLines);
  }

  void Columns(int64_t l, uint32_t c_in, int64_t d_in) {
    if (l == 0 || l > Count()) return;
    std::string_view line = Line(l);
    int64_t c = StartColumn(c_in);
    int64_t d = std::min(d_in, Len(line));
    if (c > d + 1) return;  // starts after it ends: nothing to point at
    // Bypasses WriteLine, so a column range gets neither a line number nor the MaxColumns cut.
    out_ += Cut(line, c, d);
    if (d_in >= Len(line) && !IsLast(l)) out_ += '\n';
  }

  void LinesAndColumns(int64_t a, int64_t b, uint32_t c_in, int64_t d_in) {
    if (a > Count() || b == 0) return;
    int64_t last = std::min(b, Count());
    int64_t c = StartColumn(c_in);

    // At this point b is not 0 and a is at most Count(), so Line(a) is valid.
    if (a == b) {
      std::string_view line = Line(a);
      // The line feed counts as the column after the last byte: on "abc" an end column of 4 takes
      // it along, 3 does not. A start column past the text leaves at most that line feed to write.
      bool newline = d_in > Len(line);
      if (c > Len(line)) {
        if (newline) out_ += '\n';
        return;
      }
      int64_t d = std::min(d_in, Len(line));
      if (c > d + 1) return;
      WriteLine(a, Cut(line, c, d), newline);
      return;
    }

    cfg_.maxLineDigits = static_cast<int>(Digits(last - 1));
    // Line 0 does not exist; it stands for an empty first line.
    std::string_view first = a == 0 ? std::string_view() : Line(a);
    // The check keeps substr from throwing on a start column too far out; one past the last byte
    // is allowed and gives an empty rest.
    if (c <= Len(first) + 1) WriteLine(a, first.substr(static_cast<size_t>(c - 1)), a == 0 || !IsLast(a));
    if (last - 1 != 0) LineRange(a, last - 2, static_cast<int64_t>(cfg_.MaxLines) - 2);
    if (b > Count()) {
      // Running to the end of the text; when line A is itself the last
      // line it has been written already.
      if (last != a) WriteLine(Count(), Line(Count()), false);
      return;
    }
    std::string_view line = Line(b);
    int64_t d = std::min(d_in, Len(line));
    WriteLine(b, line.substr(0, static_cast<size_t>(d)), d_in > Len(line) && !IsLast(b));
  }

  // A copy, because Lines and LinesAndColumns write maxLineDigits into it.
  ExtractConfig cfg_;
  std::vector<std::string_view> lines_;
  std::string out_;
};

}  // namespace

Range Range::AddLine(uint32_t line) const {
  std::string out = bytes_;
  out.push_back(Header(1));
  AppendGroup(out, line);
  return Range(std::move(out));
}

Range Range::AddLineRange(uint32_t start_line, uint32_t end_line) const {
  std::string out = bytes_;
  out.push_back(Header(2));
  AppendGroup(out, start_line, end_line);
  return Range(std::move(out));
}

Range Range::AddColumnRange(uint32_t line, uint32_t start_column, uint32_t end_column) const {
  std::string out = bytes_;
  out.push_back(Header(3));
  AppendGroup(out, line);
  AppendGroup(out, start_column, end_column);
  return Range(std::move(out));
}

// Lines share one group and columns the other, so values decode as start line, end line, start
// column, end column.
Range Range::AddLineColumnRange(uint32_t start_line, uint32_t end_line, uint32_t start_column,
                                uint32_t end_column) const {
  std::string out = bytes_;
  out.push_back(Header(4));
  AppendGroup(out, start_line, end_line);
  AppendGroup(out, start_column, end_column);
  return Range(std::move(out));
}

RangeEntry Range::ExtractNext() const {
  std::vector<uint32_t> values;
  size_t used = 0;
  if (!DecodeEntry(bytes_, values, used)) return {};
  return RangeEntry{std::move(values), Range(bytes_.substr(used))};
}

std::vector<std::vector<uint32_t>> Range::ExtractAll() const {
  std::vector<std::vector<uint32_t>> all;
  std::string_view rest = bytes_;
  while (!rest.empty()) {
    std::vector<uint32_t> values;
    size_t used = 0;
    if (!DecodeEntry(rest, values, used)) break;
    if (!values.empty()) all.push_back(std::move(values));
    rest.remove_prefix(used);
  }
  return all;
}

std::string Range::String() const {
  auto entries = ExtractAll();
  if (entries.empty()) return "undefined";
  std::string out;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ',';
    const auto& v = entries[i];
    switch (v.size()) {
      case 1:
        out += fmt::format("{}", v[0]);
        break;
      case 2:
        out += fmt::format("{}-{}", v[0], v[1]);
        break;
      case 3:
        out += fmt::format("{}:{}-{}", v[0], v[1], v[2]);
        break;
      // Only four values are left here: ExtractAll drops empty lists, and two groups hold at most
      // four. Values 1, 3, 5, 7 print as "1:5-3:7".
      default:
        out += fmt::format("{}:{}-{}:{}", v[0], v[2], v[1], v[3]);
        break;
    }
  }
  return out;
}

// The entries' texts follow one another without a separator. The views into `text` end with the
// Extractor, and the result owns its bytes.
std::string Range::ExtractString(std::string_view text, const ExtractConfig& config) const {
  Extractor x(text, config);
  for (const auto& entry : ExtractAll()) x.Entry(entry);
  return x.Take();
}

}  // namespace llx
