#include "utils/multierr/cut.h"

namespace multierr {
namespace {

bool Continues(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string CutMiddle(std::string_view text, size_t max_bytes, std::string_view marker) {
  if (text.size() <= max_bytes) return std::string(text);
  const size_t keep = max_bytes > marker.size() ? (max_bytes - marker.size()) / 2 : 0;
  // A character is kept whole or not at all: the start ends before a
  // character's continuation bytes, the end begins after them.
  size_t head = keep;
  while (head > 0 && Continues(text[head])) --head;
  size_t tail = text.size() - keep;
  while (tail < text.size() && Continues(text[tail])) ++tail;
  std::string out;
  out.reserve(head + marker.size() + (text.size() - tail));
  out.append(text.substr(0, head));
  out.append(marker);
  out.append(text.substr(tail));
  return out;
}

std::string Excerpt(std::string_view text) { return CutMiddle(text, kMaxExcerptBytes, "[...]"); }

}  // namespace multierr
