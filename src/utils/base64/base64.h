// Base64 of RFC 4648: the standard alphabet ("+", "/") and the URL alphabet
// ("-", "_"), with or without "=" padding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base64 {

enum class Alphabet { kStd, kUrl };

std::string Encode(std::string_view bytes, Alphabet alphabet = Alphabet::kStd, bool pad = true);

// Strict decoding: characters outside the alphabet, a bad length, bad padding
// or non-zero trailing bits give no result. With `pad` the input must be
// padded to a multiple of four; without it, it must not carry "=".
std::optional<std::string> Decode(std::string_view text, Alphabet alphabet = Alphabet::kStd, bool pad = true);

inline std::string StdEncoding(std::string_view b) { return Encode(b, Alphabet::kStd, true); }
inline std::string RawStdEncoding(std::string_view b) { return Encode(b, Alphabet::kStd, false); }
inline std::string RawUrlEncoding(std::string_view b) { return Encode(b, Alphabet::kUrl, false); }

}  // namespace base64
