/*
 * Turns texts and code points into quoted, escaped literals. Text decodes UTF-8 one character at a
 * time and hands each valid one to AppendEscaped; Character does the same with a single checked
 * value. AppendEscaped keeps what IsPrint accepts and writes the rest as a named escape or in
 * hexadecimal.
 */
#include "utils/quote/quote.h"

#include <algorithm>

#include "utils/utf8/utf8.h"

namespace quote {

namespace {

struct Range {
  uint32_t first;
  uint32_t last;
};

// The printable characters above ASCII, generated from ICU at build time so
// that the program neither loads ICU nor maps its data.
constexpr Range kPrintRanges[] = {
#include "print_ranges.inc"
};

}  // namespace

bool IsPrint(uint32_t r) {
  if (r == ' ') return true;
  if (r < 0x80) return r > 0x20 && r < 0x7f;
  // The search finds the first range that starts above r, so only the range before it can hold r.
  // This needs the table sorted and free of overlaps.
  const Range* end = std::end(kPrintRanges);
  const Range* it = std::upper_bound(std::begin(kPrintRanges), end, r,
                                     [](uint32_t v, const Range& range) { return v < range.first; });
  return it != std::begin(kPrintRanges) && r <= (it - 1)->last;
}

void AppendHex(std::string& out, uint32_t v, int digits) {
  static const char kHex[] = "0123456789abcdef";
  for (int i = digits - 1; i >= 0; --i) out += kHex[(v >> (4 * i)) & 15];
}

namespace {

// One character, escaped as needed between `delim` quotes.
void AppendEscaped(std::string& out, uint32_t r, char delim) {
  // The quote and the backslash are printable, so they must be caught before IsPrint. Only the
  // quote in use is escaped: ' stays bare in a double-quoted text.
  if (r == static_cast<uint32_t>(delim) || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (IsPrint(r)) {
    utf8::Append(&out, r);
    return;
  }
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (r < ' ' || r == 0x7f) {
    out += "\\x";
    AppendHex(out, r, 2);
  } else if (r < 0x10000) {
    out += "\\u";
    AppendHex(out, r, 4);
  } else {
    out += "\\U";
    AppendHex(out, r, 8);
  }
}

}  // namespace

std::string Text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (size_t i = 0; i < text.size();) {
    const utf8::Decoded d = utf8::Decode(text, i);
    if (d.valid) {
      AppendEscaped(out, d.value, '"');
    } else {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(text[i]), 2);
    }
    i += d.width;
  }
  out += '"';
  return out;
}

std::string Character(uint64_t value) {
  // The range is checked at 64 bits: narrowed first, 0x100000041 would pass for 'A'.
  uint32_t r =
      value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF) ? utf8::kReplacement : static_cast<uint32_t>(value);
  std::string out = "'";
  AppendEscaped(out, r, '\'');
  out += '\'';
  return out;
}

}  // namespace quote
