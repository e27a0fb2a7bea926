// Line ranges: pointers into a text by lines and columns.
//
// A Range is a byte string of entries, one after the other. An entry is a
// header byte (high nibble 1, the format version; low nibble the number of
// values, 1 to 4) and one or two groups; a group is a length byte (byte
// lengths of its first and second value in the high and low nibble, 0 for
// none) followed by the values as zigzag varints.
//
//   one line L                        0x11 (L)        "L"
//   lines A to B                      0x12 (A, B)     "A-B"
//   columns C to D on line L          0x13 (L)(C, D)  "L:C-D"
//   line A column C to line B col. D  0x14 (A, B)(C, D) "A:C-B:D"
//
// The bytes are the value in memory and on the wire, so decoding treats
// them as outside input: malformed bytes end decoding (logged at error
// level) and are never read past.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace llx {

// Settings of Range::ExtractString.
struct ExtractConfig {
  int MaxLines = 0;    // output lines a long span of lines may take
  int MaxColumns = 0;  // width budget of one output line, in bytes
  bool ShowLineNumbers = false;
  int LineNumberPadding = 0;  // spaces after a line number
  // Minimum width of a line number, 0 for none. Extraction sets it on its
  // own copy of the settings; callers leave it at 0.
  int maxLineDigits = 0;
};

struct RangeEntry;

class Range {
 public:
  Range() = default;
  explicit Range(std::string bytes) : bytes_(std::move(bytes)) {}

  const std::string& bytes() const { return bytes_; }
  bool IsEmpty() const { return bytes_.empty(); }

  // Each returns this range with one entry appended; this range is left as
  // it is.
  Range AddLine(uint32_t line) const;
  Range AddLineRange(uint32_t start_line, uint32_t end_line) const;
  Range AddColumnRange(uint32_t line, uint32_t start_column, uint32_t end_column) const;
  Range AddLineColumnRange(uint32_t start_line, uint32_t end_line, uint32_t start_column, uint32_t end_column) const;

  // Decodes the first entry. An empty range, or malformed bytes, give no
  // values and an empty rest.
  RangeEntry ExtractNext() const;

  // The value lists of all entries, in order; entries without values are
  // left out, and decoding ends at the first malformed entry.
  std::vector<std::vector<uint32_t>> ExtractAll() const;

  // The entries' text forms joined by ","; "undefined" without entries.
  std::string String() const;

  // The part of `text` the entries point to, with the truncation, elision
  // and line numbers that `config` asks for.
  std::string ExtractString(std::string_view text, const ExtractConfig& config) const;

  friend bool operator==(const Range&, const Range&) = default;

 private:
  std::string bytes_;
};

// One decoded entry of a Range.
struct RangeEntry {
  std::vector<uint32_t> values;  // one per non-zero length nibble
  Range rest;                    // the range after the entry
};

}  // namespace llx
