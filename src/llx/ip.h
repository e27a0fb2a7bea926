// IP values: an IPv4 or IPv6 address with an optional prefix length.
//
// A RawIP is the native value of an ip-typed value and travels on the wire as
// an encoded `vindlux.llx.IP` message. It is a small immutable value type.
//
// Address bytes are held as a byte string: 16 bytes for anything parsed from
// text or built from an integer (IPv4 in its IPv4-mapped IPv6 form), 4 or 16
// bytes as received from the wire, empty when the text did not parse.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "utils/multierr/error.h"

namespace llx {

// Whether `address` is IPv4: 4 bytes, or 16 bytes in the IPv4-mapped form.
bool IsIPv4(std::string_view address);

// The text of an address: dotted decimal for IPv4, the canonical IPv6 text
// (lower-case groups, the longest run of two or more zero groups as "::")
// for other 16-byte addresses, "<nil>" for no address, and "?" followed by
// the bytes in hexadecimal for any other length.
std::string IPText(std::string_view address);

// A mask of `size` bytes: `zeros` 0 bits, then `ones` 1 bits, then 0 bits to
// the end, from the most significant bit of the first byte. 1 bits that would
// run past the end are cut; a count of 0 or below gives none.
std::string CreateMask(int64_t ones, int64_t zeros, int size);

// The mask's bytes in decimal joined by ".".
std::string Mask2String(std::string_view mask);

// `address` with `mask` applied. A 4-byte mask applies to the IPv4 bytes of
// an IPv4-mapped address (the result has 4 bytes); a mask that fits neither
// the address nor its IPv4 bytes gives no address.
std::string ApplyMask(std::string_view address, std::string_view mask);

class RawIP {
 public:
  // No address, version 0, no prefix, prefix length -1.
  RawIP() = default;
  // An address as it is (any length) with the given prefix fields; the
  // version follows from the address.
  RawIP(std::string address, bool has_prefix_length, int32_t prefix_length);

  // The address bytes.
  const std::string& bytes() const { return address_; }
  // 4, 6, or 0 for no address or an address of another length.
  uint8_t Version() const { return version_; }
  bool HasPrefixLength() const { return has_prefix_length_; }
  // The given prefix length, else the default for the address; -1 when none
  // was given and there is no address.
  int32_t PrefixLength() const { return prefix_length_; }

  // The address text.
  std::string Address() const;
  // Address text, "/" and the prefix length, given or default.
  std::string CIDR() const;
  // Address text, with "/" and the prefix length only when one was given.
  std::string String() const;
  // IPv4: the mask of the prefix as dotted decimal. IPv6: the subnet bits
  // between the prefix and bit 64, as a shortened text ("12" for
  // 2001:db8:abcd:12::1/48); empty when the prefix is 64 or more.
  std::string Subnet() const;
  // The network address text; "<nil>" without an address.
  std::string Prefix() const;
  // The host part's text (for IPv6 at most the low 64 bits); empty without
  // an address.
  std::string Suffix() const;
  // Whether both lie in the same network, each side taken with its own
  // prefix length. An IP without an address lies in no network.
  bool InRange(const RawIP& other) const;
  // Whether this address lies in the network `network`: both masked by the
  // network's prefix length alone give the same address, within one address
  // family (an IPv4 address and its IPv4-mapped form are the same). This
  // address's own prefix plays no part, so a host /32 lies in its /8. An IP
  // without an address lies in no network.
  bool InNetwork(const RawIP& network) const;
  // -1, 0 or 1 by the address bytes as unsigned numbers; a proper beginning
  // is smaller. The prefix plays no part; 4- and 16-byte forms differ.
  int Cmp(const RawIP& other) const;

  // The encoded IP message.
  multierr::Result<std::string> Marshal() const;

  // Predicates and conversions of the address alone.
  // Same address; an IPv4 address equals its IPv4-mapped form.
  bool Equal(std::string_view address) const;
  // The classful mask of an IPv4 address (4 bytes); empty for others.
  std::string DefaultMask() const;
  // See ApplyMask.
  std::string Mask(std::string_view mask) const;
  // The 4-byte form of an IPv4 address; empty for others.
  std::string To4() const;
  // The 16-byte form; empty when the address has neither 4 nor 16 bytes.
  std::string To16() const;
  // The address text; "" for no address, an error for a bad length.
  multierr::Result<std::string> MarshalText() const;
  // MarshalText appended to `buf`; on error `buf` is left unchanged.
  multierr::Error AppendText(std::string* buf) const;
  // Replaces the address by one read from `text` ("" gives no address) and
  // derives the version anew; the prefix fields stay. On error nothing
  // changes.
  multierr::Error UnmarshalText(std::string_view text);
  bool IsGlobalUnicast() const;
  bool IsInterfaceLocalMulticast() const;
  bool IsLinkLocalMulticast() const;
  bool IsLinkLocalUnicast() const;
  bool IsLoopback() const;
  bool IsMulticast() const;
  bool IsPrivate() const;
  bool IsUnspecified() const;

 private:
  // The network address as bytes, empty without an address.
  std::string Network() const;

  std::string address_;
  uint8_t version_ = 0;
  bool has_prefix_length_ = false;
  int32_t prefix_length_ = -1;
};

// Parses "address" or "address/prefix". Never fails: an address that does
// not parse gives no address and version 0. A prefix text that is not a
// decimal integer counts as 0; one beyond the 32-bit range is clamped to it.
// Without a prefix, IPv4 takes its classful default (8, 16 or 24) and IPv6
// takes 64.
RawIP ParseIP(std::string_view text);

// The IPv4 address of the integer's low 32 bits, most significant first.
RawIP ParseIntIP(int64_t value);

class Value;

// A RawIP from a native value (value.h): an int (ParseIntIP), a text
// (ParseIP), or an ip value itself. Nothing for anything else, none
// included.
std::optional<RawIP> Any2IP(const Value& value);

// Decodes an encoded IP message; the version follows from its address.
multierr::Result<RawIP> UnmarshalIP(std::string_view bytes);

}  // namespace llx
