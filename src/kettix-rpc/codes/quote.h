// Quoting of texts and characters for error messages: double-quoted texts
// and single-quoted characters, with backslash escapes for the quote, the
// backslash and every character that is not printable (letters, marks,
// numbers, punctuation, symbols and the ASCII space are printable).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kettix_rpc::codes {

// "..." with \a \b \f \n \r \t \v, \xHH for other control bytes and for
// bytes that are not valid UTF-8, \uHHHH and \UHHHHHHHH for other characters
// that are not printable.
std::string QuoteText(std::string_view text);

// '...': the character whose code point is `value`; a value that is not a
// Unicode scalar value (above U+10FFFF, or a surrogate) shows as U+FFFD.
std::string QuoteCharacter(uint64_t value);

}  // namespace kettix_rpc::codes
