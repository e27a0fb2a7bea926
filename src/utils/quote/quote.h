// Quoting of texts and characters for messages: double-quoted texts and
// single-quoted characters, with backslash escapes for the quote, the
// backslash and every character that is not printable (letters, marks,
// numbers, punctuation, symbols and the ASCII space are printable).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quote {

// "..." with \a \b \f \n \r \t \v, \xHH for other control bytes and for
// bytes that are not valid UTF-8, \uHHHH and \UHHHHHHHH for other characters
// that are not printable.
std::string Text(std::string_view text);

// '...': the character whose code point is `value`; a value that is not a
// Unicode scalar value (above U+10FFFF, or a surrogate) shows as U+FFFD.
std::string Character(uint64_t value);

// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool IsPrint(uint32_t r);

// Appends `digits` lower-case hexadecimal digits of `v`.
void AppendHex(std::string& out, uint32_t v, int digits);

}  // namespace quote
