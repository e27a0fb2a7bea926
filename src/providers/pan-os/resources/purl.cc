/*
 * Builds a platform's package URL by appending its escaped parts in order. NewPlatformPurl gathers
 * the qualifiers in a map, and NewQualifiers drops the empty ones and fixes their order.
 * PathEscape builds on QueryEscape and differs only in how it writes a blank.
 */
#include "providers/pan-os/resources/purl.h"

namespace panos::resources {

namespace v1 = ::vindlux::providers::v1;

namespace {

bool Unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

// Name and version: a blank is "%20" there, never "+".
std::string PathEscape(std::string_view text) {
  // Each "+" left in the escaped text stands for a blank, since a literal plus is already "%2B":
  // "a b+c" becomes "a+b%2Bc", then "a%20b%2Bc".
  std::string escaped = QueryEscape(text);
  std::string out;
  out.reserve(escaped.size());
  for (char c : escaped) {
    if (c == '+') {
      out += "%20";
    } else {
      out += c;
    }
  }
  return out;
}

// "firewall" or "panorama" for the two PAN-OS families; empty otherwise.
std::string FamilyQualifier(const v1::Platform& platform) {
  // The size check also guarantees that index 1 exists.
  if (platform.family_size() != 2) return "";
  if (platform.family(1) == "pan-os-panorama") return "panorama";
  if (platform.family(1) == "pan-os-firewall") return "firewall";
  return "";
}

}  // namespace

Qualifiers NewQualifiers(const std::map<std::string, std::string>& values) {
  Qualifiers out;
  // std::map iterates in ascending byte order of its keys.
  for (const auto& [key, value] : values) {
    if (!value.empty()) out.emplace_back(key, value);
  }
  return out;
}

std::string QueryEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // The bytes must be unsigned: 0xC3 splits into 12 and 3 and gives "%C3", while a negative char
  // would index outside kHex.
  for (unsigned char c : text) {
    if (Unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

multierr::Result<std::string> NewPlatformPurl(const v1::Platform* platform) {
  if (platform == nullptr) return multierr::New("platform is required");
  std::map<std::string, std::string> values;
  values["family"] = FamilyQualifier(*platform);
  values["runtime"] = platform->runtime();
  Qualifiers qualifiers = NewQualifiers(values);

  std::string out = "pkg:platform/" + PathEscape(platform->name());
  if (!platform->version().empty()) out += "@" + PathEscape(platform->version());
  for (size_t i = 0; i < qualifiers.size(); ++i) {
    out += i == 0 ? "?" : "&";
    out += QueryEscape(qualifiers[i].first) + "=" + QueryEscape(qualifiers[i].second);
  }
  return out;
}

}  // namespace panos::resources
