// Error texts are kept short. An error travels where its size is bounded (a
// failed gRPC call carries its text in a header of a few KiB), while what it
// quotes from outside (a name a host sent, a text a device answered) may be
// of any size.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace multierr {

// The most bytes of a text from outside that an error quotes (Excerpt).
inline constexpr size_t kMaxExcerptBytes = 256;

// `text` when it is at most `max_bytes` long; otherwise its start and its
// end with `marker` between them, at most `max_bytes` in all (the marker
// alone when it leaves no room). The cuts fall between UTF-8 characters, so
// that a valid text stays valid.
std::string CutMiddle(std::string_view text, size_t max_bytes, std::string_view marker);

// The longest start, and the longest end, of `text` of at most `max_bytes`
// bytes that hold whole UTF-8 characters: the parts CutMiddle keeps.
std::string_view StartOf(std::string_view text, size_t max_bytes);
std::string_view EndOf(std::string_view text, size_t max_bytes);

// A text from outside as an error quotes it: whole up to kMaxExcerptBytes
// bytes, else its start and its end with "[...]" in place of the middle.
std::string Excerpt(std::string_view text);

}  // namespace multierr
