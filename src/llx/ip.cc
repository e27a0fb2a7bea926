/*
 * Turns text, integers and encoded messages into IP values and answers questions about them: text
 * forms, masks, networks, comparisons and address classes. Text goes through a strict parser into
 * 16 bytes, with IPv4 behind its mapped prefix, while wire bytes keep the length they came with.
 * The version is derived from the bytes whenever they are set, and network and host parts come
 * from building a bit mask and applying it. Since IPv4 may be held in 4 or 16 bytes, many methods
 * normalise through To4 or To16 first.
 */
#include "llx/ip.h"

#include <algorithm>
#include <climits>
#include <limits>

#include "llx.pb.h"

namespace llx {

namespace {

// Holds zero bytes and no terminator, so each use passes the length 12 explicitly.
constexpr char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, '\xff', '\xff'};

std::string Mapped(std::string_view v4) {
  std::string out(kMappedPrefix, sizeof kMappedPrefix);
  out.append(v4);
  return out;
}

// Plain char may be signed: without the cast a byte of 0x80 or more could widen to a negative
// number and break shifts, comparisons and decimal output.
uint8_t Byte(std::string_view s, size_t i) { return static_cast<uint8_t>(s[i]); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Dotted decimal, exactly four fields of 0 to 255 without leading zeros.
bool ParseIPv4(std::string_view s, uint8_t out[4]) {
  size_t i = 0;
  for (int field = 0; field < 4; field++) {
    if (field > 0) {
      if (i >= s.size() || s[i] != '.') return false;
      i++;
    }
    size_t start = i;
    unsigned value = 0;
    // Stopping after three digits keeps the value at 999 or less, so it cannot overflow before the
    // range check.
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 3) {
      value = value * 10 + static_cast<unsigned>(s[i] - '0');
      i++;
    }
    size_t digits = i - start;
    if (digits == 0 || value > 255) return false;
    if (digits > 1 && s[start] == '0') return false;
    if (i < s.size() && s[i] >= '0' && s[i] <= '9') return false;  // a fourth digit
    out[field] = static_cast<uint8_t>(value);
  }
  // Text left over after the fourth field, such as a "/8" or a fifth field, makes the whole parse
  // fail.
  return i == s.size();
}

// Colon-separated hexadecimal groups, at most one "::" standing for one or
// more zero groups, and an optional dotted IPv4 tail in the last 4 bytes.
bool ParseIPv6(std::string_view s, uint8_t out[16]) {
  uint8_t buf[16] = {};
  size_t n = 0;  // bytes filled
  // The byte offset in buf where "::" stood, or -1 while none was seen; it also serves to reject a
  // second one.
  int ellipsis = -1;
  size_t i = 0;
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis = 0;
    i = 2;
  } else if (!s.empty() && s[0] == ':') {
    return false;
  }
  while (i < s.size()) {
    size_t start = i;
    unsigned value = 0;
    while (i < s.size() && i - start < 4 && HexValue(s[i]) >= 0) {
      value = value * 16 + static_cast<unsigned>(HexValue(s[i]));
      i++;
    }
    if (i == start) return false;
    if (i < s.size() && s[i] == '.') {
      // A dotted IPv4 tail ends the text.
      if (n + 4 > 16) return false;
      // Without "::" nothing can fill a gap, so the tail must come after exactly six groups (12
      // bytes).
      if (ellipsis < 0 && n != 12) return false;
      if (!ParseIPv4(s.substr(start), buf + n)) return false;
      n += 4;
      i = s.size();
      break;
    }
    if (i < s.size() && HexValue(s[i]) >= 0) return false;  // a fifth digit
    if (n + 2 > 16) return false;
    buf[n] = static_cast<uint8_t>(value >> 8);
    buf[n + 1] = static_cast<uint8_t>(value & 0xFF);
    n += 2;
    if (i == s.size()) break;
    if (s[i] != ':') return false;
    i++;
    if (i < s.size() && s[i] == ':') {
      if (ellipsis >= 0) return false;
      ellipsis = static_cast<int>(n);
      i++;
      // Text may end in "::", as in "fe80::"; the zero groups are filled in below.
      if (i == s.size()) break;
    } else if (i == s.size()) {
      return false;  // a single trailing colon
    }
  }
  if (ellipsis < 0) {
    if (n != 16) return false;
  } else {
    if (n >= 16) return false;  // "::" must stand for at least one group
    size_t e = static_cast<size_t>(ellipsis);
    size_t tail = n - e;
    // Moves the groups written after "::" to the end and zeroes the gap. For "2001:db8::1", e is 4
    // and n is 6: the 2 tail bytes go to 14 and 15, and bytes 4 to 13 become 0. The copy runs
    // backward because the two ranges may overlap.
    std::copy_backward(buf + e, buf + n, buf + 16);
    std::fill(buf + e, buf + 16 - tail, uint8_t{0});
  }
  // The caller's buffer is written only here, once the whole text has been accepted.
  std::copy(buf, buf + 16, out);
  return true;
}

// The 16-byte address of `text`, or nothing.
std::optional<std::string> ParseAddress(std::string_view text) {
  size_t sep = text.find_first_of(".:");
  if (sep == std::string_view::npos) return std::nullopt;
  if (text[sep] == '.') {
    uint8_t v4[4];
    if (!ParseIPv4(text, v4)) return std::nullopt;
    return Mapped(std::string_view(reinterpret_cast<const char*>(v4), 4));
  }
  uint8_t v6[16];
  if (!ParseIPv6(text, v6)) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(v6), 16);
}

// A decimal integer with an optional sign, clamped to 32 bits; 0 for
// anything else.
int32_t ParsePrefix(std::string_view s) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    i++;
  }
  if (i == s.size()) return 0;
  int64_t value = 0;
  constexpr int64_t kCap = int64_t{1} << 40;  // far beyond 32 bits; stops growth
  for (; i < s.size(); i++) {
    if (s[i] < '0' || s[i] > '9') return 0;
    // Past the cap digits are still checked but no longer added, so a long number cannot overflow
    // and a late stray character still gives 0.
    if (value < kCap) value = value * 10 + (s[i] - '0');
  }
  if (negative) value = -value;
  value = std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  return static_cast<int32_t>(value);
}

uint8_t VersionOf(std::string_view address) {
  // Must come before the size test: a mapped IPv4 address also has 16 bytes and would otherwise
  // count as version 6.
  if (IsIPv4(address)) return 4;
  if (address.size() == 16) return 6;
  return 0;
}

// The prefix length of the classful mask of an IPv4 address.
int32_t ClassfulPrefix(std::string_view address) {
  uint8_t first = Byte(address, address.size() - 4);
  if (first < 0x80) return 8;
  if (first < 0xC0) return 16;
  return 24;
}

std::string Invert(std::string mask) {
  for (auto& c : mask) c = static_cast<char>(~static_cast<uint8_t>(c));
  return mask;
}

std::string IPv6Text(std::string_view a) {
  uint16_t groups[8];
  for (int g = 0; g < 8; g++) {
    groups[g] = static_cast<uint16_t>(Byte(a, 2 * g) << 8 | Byte(a, 2 * g + 1));
  }
  int best_start = -1, best_len = 0;
  for (int g = 0; g < 8;) {
    if (groups[g] != 0) {
      g++;
      continue;
    }
    int start = g;
    while (g < 8 && groups[g] == 0) g++;
    // Strictly greater, so the first of equally long runs is shortened: 2001:db8:0:0:1:0:0:1
    // becomes "2001:db8::1:0:0:1".
    if (g - start > best_len) {
      best_start = start;
      best_len = g - start;
    }
  }
  // A lone zero group is written as "0", not as "::".
  if (best_len < 2) best_start = -1;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int g = 0; g < 8; g++) {
    if (g == best_start) {
      out += "::";
      // The loop's own increment skips the last group of the run.
      g += best_len - 1;
      continue;
    }
    // After "::" the separator is already there.
    if (!out.empty() && out.back() != ':') out += ':';
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      int d = (groups[g] >> shift) & 0xF;
      // Leading zero digits are dropped, but the last digit is written even when 0, so a zero
      // group still gives "0".
      if (d != 0 || started || shift == 0) {
        out += kHex[d];
        started = true;
      }
    }
  }
  return out;
}

}  // namespace

bool IsIPv4(std::string_view address) {
  if (address.size() == 4) return true;
  return address.size() == 16 && address.substr(0, 12) == std::string_view(kMappedPrefix, 12);
}

std::string IPText(std::string_view address) {
  if (address.empty()) return "<nil>";
  if (IsIPv4(address)) {
    std::string_view v4 = address.substr(address.size() - 4);
    std::string out;
    for (size_t i = 0; i < 4; i++) {
      if (i > 0) out += '.';
      out += std::to_string(Byte(v4, i));
    }
    return out;
  }
  if (address.size() == 16) return IPv6Text(address);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "?";
  for (unsigned char c : address) {
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out;
}

std::string CreateMask(int64_t ones, int64_t zeros, int size) {
  std::string mask(static_cast<size_t>(std::max(size, 0)), '\0');
  const int64_t bits = static_cast<int64_t>(mask.size()) * 8;
  const int64_t begin = std::clamp<int64_t>(zeros, 0, bits);
  // `ones` is cut to `bits` before the addition, so a huge count cannot overflow it. With ones 20,
  // zeros 0 and size 4 the range is bits 0 to 19, giving 255.255.240.0.
  const int64_t end = ones <= 0 ? begin : std::min(bits, begin + std::min(ones, bits));
  for (int64_t b = begin; b < end; b++) {
    mask[static_cast<size_t>(b / 8)] |= static_cast<char>(0x80 >> (b % 8));
  }
  return mask;
}

std::string Mask2String(std::string_view mask) {
  std::string out;
  for (size_t i = 0; i < mask.size(); i++) {
    if (i > 0) out += '.';
    out += std::to_string(Byte(mask, i));
  }
  return out;
}

std::string ApplyMask(std::string_view address, std::string_view mask) {
  if (mask.size() == 4 && address.size() == 16 && IsIPv4(address)) address = address.substr(12);
  // Also reached by a 16-byte mask on a 4-byte address: only the address is ever shortened, the
  // mask is never widened.
  if (mask.size() != address.size() || (mask.size() != 4 && mask.size() != 16)) return {};
  std::string out(address);
  for (size_t i = 0; i < out.size(); i++) out[i] = static_cast<char>(out[i] & mask[i]);
  return out;
}

// The version is read from the member, not the moved-from parameter; this relies on address_ being
// declared before version_, as members are initialised in declaration order.
RawIP::RawIP(std::string address, bool has_prefix_length, int32_t prefix_length)
    : address_(std::move(address)),
      version_(VersionOf(address_)),
      has_prefix_length_(has_prefix_length),
      prefix_length_(prefix_length) {}

RawIP ParseIP(std::string_view text) {
  std::string_view addr_text = text;
  std::optional<int32_t> prefix;
  size_t slash = text.find('/');
  if (slash != std::string_view::npos) {
    addr_text = text.substr(0, slash);
    std::string_view prefix_text = text.substr(slash + 1);
    if (!prefix_text.empty()) prefix = ParsePrefix(prefix_text);
  }
  std::string address = ParseAddress(addr_text).value_or(std::string());
  uint8_t version = VersionOf(address);
  int32_t length = -1;
  if (prefix) {
    length = *prefix;
  } else if (version == 4) {
    length = ClassfulPrefix(address);
  } else if (version == 6) {
    length = 64;
  }
  return RawIP(std::move(address), prefix.has_value(), length);
}

RawIP ParseIntIP(int64_t value) {
  auto u = static_cast<uint32_t>(static_cast<uint64_t>(value) & 0xFFFFFFFFu);
  char v4[4] = {static_cast<char>(u >> 24), static_cast<char>((u >> 16) & 0xFF), static_cast<char>((u >> 8) & 0xFF),
                static_cast<char>(u & 0xFF)};
  std::string address = Mapped(std::string_view(v4, 4));
  int32_t length = ClassfulPrefix(address);
  return RawIP(std::move(address), false, length);
}

std::string RawIP::Address() const { return IPText(address_); }

std::string RawIP::CIDR() const { return Address() + "/" + std::to_string(prefix_length_); }

std::string RawIP::String() const {
  if (!has_prefix_length_) return Address();
  return CIDR();
}

std::string RawIP::Subnet() const {
  const int64_t p = prefix_length_;
  if (version_ == 4) return Mask2String(CreateMask(p, 0, 4));
  if (p >= 64) return "";
  const int64_t zeros = std::max<int64_t>(p, 0);
  // Keeps only the bits from the prefix up to bit 64. For 2001:db8:abcd:12::1/48 the masked text
  // is "0:0:0:12::"; dropping each leading "0:" and the final "::" leaves "12". When those bits
  // are all zero the text is "::" and the result is empty.
  std::string text = IPText(ApplyMask(address_, CreateMask(64 - zeros, zeros, 16)));
  std::string_view v = text;
  while (v.substr(0, 2) == "0:") v.remove_prefix(2);
  if (v.size() >= 2 && v.substr(v.size() - 2) == "::") v.remove_suffix(2);
  return std::string(v);
}

std::string RawIP::Network() const {
  // The 4-byte mask makes ApplyMask return 4 bytes for a mapped address too, so the prefix counts
  // from the first IPv4 bit.
  if (version_ == 4) return ApplyMask(address_, CreateMask(prefix_length_, 0, 4));
  if (version_ == 6) return ApplyMask(address_, CreateMask(prefix_length_, 0, 16));
  return {};
}

std::string RawIP::Prefix() const { return IPText(Network()); }

std::string RawIP::Suffix() const {
  std::string mask;
  if (version_ == 4) {
    mask = Invert(CreateMask(prefix_length_, 0, 4));
  } else if (version_ == 6) {
    // Raising a shorter prefix to 64 keeps the subnet bits out: the suffix of
    // 2001:db8:abcd:12::1/48 is "::1", and the 12 is left to Subnet.
    mask = Invert(CreateMask(std::max(prefix_length_, 64), 0, 16));
  } else {
    return "";
  }
  return IPText(ApplyMask(address_, mask));
}

bool RawIP::InRange(const RawIP& other) const {
  std::string a = Network(), b = other.Network();
  if (a.empty() || b.empty()) return false;
  return RawIP(std::move(a), false, 0).Equal(b);
}

bool RawIP::InNetwork(const RawIP& network) const {
  bool v4 = IsIPv4(address_);
  if (v4 != IsIPv4(network.address_)) return false;
  std::string a = v4 ? To4() : address_;
  std::string b = v4 ? network.To4() : network.address_;
  if (a.empty() || a.size() != b.size()) return false;
  std::string mask = CreateMask(network.prefix_length_, 0, static_cast<int>(a.size()));
  return ApplyMask(a, mask) == ApplyMask(b, mask);
}

int RawIP::Cmp(const RawIP& other) const {
  const std::string& a = address_;
  const std::string& b = other.address_;
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; i++) {
    uint8_t x = Byte(a, i), y = Byte(b, i);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

multierr::Result<std::string> RawIP::Marshal() const {
  // The version is not written, as UnmarshalIP derives it from the address again. The length is
  // written even when it is only the default, with the flag telling the two apart.
  vindlux::llx::IP msg;
  msg.set_address(address_);
  msg.set_has_prefix(has_prefix_length_);
  msg.set_prefix_length(prefix_length_);
  std::string out;
  if (!msg.SerializeToString(&out)) return multierr::New("cannot encode IP message");
  return out;
}

multierr::Result<RawIP> UnmarshalIP(std::string_view bytes) {
  // ParseFromArray takes its size as an int, so a larger input is refused before the cast could
  // change its size.
  if (bytes.size() > static_cast<size_t>(INT_MAX)) {
    return multierr::New("cannot decode IP message: too large");
  }
  vindlux::llx::IP msg;
  if (!msg.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    return multierr::New("cannot decode IP message: invalid wire-format data");
  }
  return RawIP(msg.address(), msg.has_prefix(), msg.prefix_length());
}

bool RawIP::Equal(std::string_view address) const {
  // Equal lengths compare directly, so two empty addresses are equal. Otherwise both sides are
  // widened to 16 bytes, and a side of any length but 4 or 16 widens to nothing and never matches.
  if (address_.size() == address.size()) return address_ == address;
  std::string a = To16();
  return !a.empty() && a == RawIP(std::string(address), false, 0).To16();
}

std::string RawIP::DefaultMask() const {
  if (!IsIPv4(address_)) return {};
  return CreateMask(ClassfulPrefix(address_), 0, 4);
}

std::string RawIP::Mask(std::string_view mask) const { return ApplyMask(address_, mask); }

std::string RawIP::To4() const {
  if (!IsIPv4(address_)) return {};
  return address_.substr(address_.size() - 4);
}

std::string RawIP::To16() const {
  if (address_.size() == 4) return Mapped(address_);
  if (address_.size() == 16) return address_;
  return {};
}

multierr::Result<std::string> RawIP::MarshalText() const {
  if (address_.empty()) return std::string();
  // Stricter than IPText, which would write such bytes as "?" and hexadecimal.
  if (address_.size() != 4 && address_.size() != 16) {
    return multierr::New("invalid IP address of " + std::to_string(address_.size()) + " bytes");
  }
  return IPText(address_);
}

multierr::Error RawIP::AppendText(std::string* buf) const {
  auto text = MarshalText();
  if (!text.ok()) return text.error();
  buf->append(*text);
  return {};
}

multierr::Error RawIP::UnmarshalText(std::string_view text) {
  if (text.empty()) {
    address_.clear();
    version_ = 0;
    return {};
  }
  auto address = ParseAddress(text);
  if (!address) return multierr::New("invalid IP address: " + std::string(text));
  address_ = std::move(*address);
  version_ = VersionOf(address_);
  return {};
}

bool RawIP::IsUnspecified() const {
  std::string a = To16();
  // To16 leaves two forms to test: the all-zero IPv6 address and mapped 0.0.0.0. An address of a
  // bad length becomes empty and matches neither.
  return a == std::string(16, '\0') || a == Mapped(std::string(4, '\0'));
}

bool RawIP::IsLoopback() const {
  // An empty To4 means the address is not IPv4; the tests below branch on it in the same way.
  if (std::string v4 = To4(); !v4.empty()) return Byte(v4, 0) == 127;
  return address_.size() == 16 && address_ == std::string(15, '\0') + '\x01';
}

bool RawIP::IsPrivate() const {
  if (std::string v4 = To4(); !v4.empty()) {
    uint8_t a = Byte(v4, 0), b = Byte(v4, 1);
    // The middle test covers 172.16 to 172.31: 20 & 0xF0 is 16 and matches, 32 & 0xF0 is 32 and
    // does not.
    return a == 10 || (a == 172 && (b & 0xF0) == 16) || (a == 192 && b == 168);
  }
  // Masking off the lowest bit accepts both 0xFC and 0xFD, the range fc00::/7.
  return address_.size() == 16 && (Byte(address_, 0) & 0xFE) == 0xFC;
}

bool RawIP::IsMulticast() const {
  if (std::string v4 = To4(); !v4.empty()) return (Byte(v4, 0) & 0xF0) == 0xE0;
  return address_.size() == 16 && Byte(address_, 0) == 0xFF;
}

bool RawIP::IsInterfaceLocalMulticast() const {
  // The low four bits of the second byte are the multicast scope, so the flag bits above them are
  // ignored: ff01::1 and ff11::1 both match. IPv4 has no such scope and gives false.
  return address_.size() == 16 && !IsIPv4(address_) && Byte(address_, 0) == 0xFF && (Byte(address_, 1) & 0x0F) == 0x01;
}

bool RawIP::IsLinkLocalMulticast() const {
  if (std::string v4 = To4(); !v4.empty()) {
    return Byte(v4, 0) == 224 && Byte(v4, 1) == 0 && Byte(v4, 2) == 0;
  }
  return address_.size() == 16 && Byte(address_, 0) == 0xFF && (Byte(address_, 1) & 0x0F) == 0x02;
}

bool RawIP::IsLinkLocalUnicast() const {
  if (std::string v4 = To4(); !v4.empty()) return Byte(v4, 0) == 169 && Byte(v4, 1) == 254;
  // fe80::/10 fixes only the top two bits of the second byte, so fe80 to febf match.
  return address_.size() == 16 && Byte(address_, 0) == 0xFE && (Byte(address_, 1) & 0xC0) == 0x80;
}

bool RawIP::IsGlobalUnicast() const {
  if (address_.size() != 4 && address_.size() != 16) return false;
  if (std::string v4 = To4(); v4 == std::string(4, '\xff')) return false;
  return !IsUnspecified() && !IsLoopback() && !IsMulticast() && !IsLinkLocalUnicast();
}

}  // namespace llx
