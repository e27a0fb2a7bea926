// Numbers and texts: int text, int and float parsing, the float-to-int
// clamp (the float text is llx::FloatString), and the counted comparisons,
// hashes and searches of texts.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "llx/meter.h"
#include "llx/number.h"

namespace llx::builtins {

// An int's text is its decimal form; a float's text is llx::FloatString (the
// shortest plain text that reads back exactly: 1.0 gives "1").

std::string IntText(int64_t i);
// An optional "+" or "-", then one or more decimal digits, nothing else,
// within the signed 64-bit range.
std::optional<int64_t> ParseInt(std::string_view s);
// The floating-point text: optional sign; a decimal mantissa (digits with at
// most one point, at least one digit) with an optional exponent, or "0x" and
// a hexadecimal mantissa with a mandatory "p" exponent; single underscores
// between digits and after "0x"; "inf", "infinity" (signed or not) and
// "nan" in any letter case; the whole text, without spaces. The nearest
// double; beyond the largest double fails, too small for one gives 0.
std::optional<double> ParseFloat(std::string_view s);
// The text with the ASCII letters A to Z in lower case (names of layouts,
// units and version kinds are ASCII).
std::string AsciiLower(std::string_view s);
// The reads of texts that every row shares, each counting the bytes it may
// read in this thread's meter (llx/meter.h): a query that repeats them on
// long texts pays for them. A text longer than a piece is read a piece at
// a time, each counted before it is read, so that a step found over stops
// the read (llx/meter.h: the thread is halted, and what the read answers
// then is never used). Texts that are one in memory are counted as any
// others: only the reading is spared.
inline constexpr size_t kTextPiece = size_t{1} << 20;
bool LongTextsEqual(std::string_view a, std::string_view b);
int LongTextsCompare(std::string_view a, std::string_view b);
size_t LongTextHash(std::string_view s);
// The hash of a text's bytes, uncounted for a text of one piece (its
// caller counts it); a longer one is counted as TextHash counts it.
inline size_t HashOfText(std::string_view s) {
  return s.size() <= kTextPiece ? std::hash<std::string_view>{}(s) : LongTextHash(s);
}
// Whether two texts hold the same bytes, uncounted for texts of one piece
// (their caller counts them).
inline bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.size() > kTextPiece) [[unlikely]]
    return LongTextsEqual(a, b);
  return a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0;
}
//
// Whether two texts hold the same bytes; texts of different lengths are
// told apart without reading them.
inline bool TextsEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.size() > kTextPiece) return LongTextsEqual(a, b);
  meter::Scanned(a.size());
  return a == b;
}
// The order of two texts by their bytes, each unsigned (memcmp's order).
inline int TextsCompare(std::string_view a, std::string_view b) {
  if (std::min(a.size(), b.size()) > kTextPiece) return LongTextsCompare(a, b);
  meter::Scanned(std::min(a.size(), b.size()));
  return a.compare(b);
}
// The hash of a text's bytes.
inline size_t TextHash(std::string_view s) {
  if (s.size() > kTextPiece) return LongTextHash(s);
  meter::Scanned(s.size());
  return std::hash<std::string_view>{}(s);
}
// Where `part` first occurs in `text` as a byte substring, from `from` on;
// npos where it does not. Counted by its caller, as a scan of the text:
// seeking a part of up to 256 bytes compares at most that many bytes per
// byte of text, and a longer part is sought in time linear in the text
// (std::string_view::find would compare the whole part at every byte).
// A long text is sought a piece at a time, and not beyond a piece once the
// thread is halted.
inline constexpr size_t kShortPart = 256;
size_t FindLongText(std::string_view text, std::string_view part, size_t from);
size_t FindInPieces(std::string_view text, std::string_view part, size_t from);
inline size_t FindText(std::string_view text, std::string_view part, size_t from = 0) {
  if (text.size() - std::min(from, text.size()) > kTextPiece) return FindInPieces(text, part, from);
  return part.size() <= kShortPart ? text.find(part, from) : FindLongText(text, part, from);
}
// A text read whole by code that counts nothing itself (a parser of
// versions, addresses or times): counted as a scan of it and priced at
// `byte_price` units a byte, once per reading, before it is read; the text
// to read, or the empty text once the thread is halted, so that the parser
// reads nothing then (the call's value is refused).
inline std::string_view ReadWhole(std::string_view text, uint64_t byte_price) {
  meter::Scanned(text.size());
  meter::Opaque(uint64_t{text.size()} * byte_price);
  return meter::Halted() ? std::string_view() : text;
}
// The parsers' prices, as measured on texts of 16 MiB of digits: a version
// (its text copied and read by the semantic-version parser) 2 ns a byte,
// an address 3 ns, a time 8 ns for each layout it is tried by (12 without
// a format, timex_::Parse).
inline constexpr uint64_t kVersionBytePrice = 16 * 2;
inline constexpr uint64_t kAddressBytePrice = 16 * 3;
inline constexpr uint64_t kLayoutBytePrice = 16 * 8;
inline constexpr uint64_t kDefaultLayouts = 12;
// A case mapping reads its text a piece at a time (ICU counts nothing
// itself), each piece priced before it is read, once for each pass: a
// byte of ASCII shifted in place (0.25 ns with its scan), a byte that is
// not (1 ns: an invalid byte decoded on its own and written as U+FFFD),
// and a character decoded from its lead byte, mapped by ICU and encoded
// again (5 ns), as measured (bench/llx/meter_bench.cc, the upcase rows),
// in units of a sixteenth of a nanosecond (llx/exec/budget.h). A piece
// takes well under a millisecond, so that a step found over is stopped
// within about a millisecond's work.
inline constexpr size_t kCasePiece = size_t{256} << 10;
inline constexpr uint64_t kCaseBytePrice = 2;
inline constexpr uint64_t kCaseHighBytePrice = 16;
inline constexpr uint64_t kCaseCharacterPrice = 16 * 5;
// Charges a pass over `piece` before it is read; whether it is all ASCII.
inline bool PriceCasePiece(std::string_view piece) {
  uint64_t high = 0, leads = 0;
  for (char c : piece) {
    const auto b = static_cast<unsigned char>(c);
    high += b >> 7;
    leads += static_cast<unsigned char>(b - 0xC2) <= 0xF4 - 0xC2 ? 1 : 0;
  }
  meter::Scanned(piece.size());
  meter::Opaque(piece.size() * kCaseBytePrice + high * kCaseHighBytePrice + leads * kCaseCharacterPrice);
  return high == 0;
}
// Camelcase reads its text a piece at a time too, each priced before it is
// read by its bytes (seeking separators, 0.5 ns), and each match as it is
// found (its letter's title form written, 20 ns), and each character after
// a separator that is no ASCII by RE2's answer whether it is a letter
// (100 ns), as measured (bench/llx/meter_bench.cc, the camelcase rows).
inline constexpr uint64_t kCamelBytePrice = 8;
inline constexpr uint64_t kCamelMatchPrice = 16 * 20;
inline constexpr uint64_t kCamelLetterPrice = 16 * 100;
// Trim with a cutset not all ASCII reads its text a piece at a time,
// priced by its bytes and the steps of seeking each character in the
// sorted cutset (1 ns a byte and step), and the cutset by its bytes,
// sorted first (40 ns a byte).
inline constexpr uint64_t kTrimBytePrice = 16;
inline constexpr uint64_t kTrimSetBytePrice = 16 * 40;
// Whether `part` occurs in `text` (the empty text occurs in every text).
inline bool TextContains(std::string_view text, std::string_view part) {
  meter::Scanned(text.size());
  return FindText(text, part) != std::string_view::npos;
}

}  // namespace llx::builtins
