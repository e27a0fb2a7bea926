#include "utils/multierr/cut.h"

namespace multierr {
namespace {

bool Continues(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

// A character is kept whole or not at all: the start ends before a
// character's continuation bytes, the end begins after them.
std::string_view StartOf(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t head = max_bytes;
  while (head > 0 && Continues(text[head])) --head;
  return text.substr(0, head);
}

std::string_view EndOf(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t tail = text.size() - max_bytes;
  while (tail < text.size() && Continues(text[tail])) ++tail;
  return text.substr(tail);
}

std::string CutMiddle(std::string_view text, size_t max_bytes, std::string_view marker) {
  if (text.size() <= max_bytes) return std::string(text);
  const size_t keep = max_bytes > marker.size() ? (max_bytes - marker.size()) / 2 : 0;
  const std::string_view head = StartOf(text, keep), tail = EndOf(text, keep);
  std::string out;
  out.reserve(head.size() + marker.size() + tail.size());
  out.append(head);
  out.append(marker);
  out.append(tail);
  return out;
}

std::string Excerpt(std::string_view text) { return CutMiddle(text, kMaxExcerptBytes, "[...]"); }

}  // namespace multierr
