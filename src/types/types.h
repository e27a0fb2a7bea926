// Types of values: strings of code bytes.
//
// A simple type is one code byte; a composite type is a prefix byte followed
// by the types or the name it is built from (array 0x19 + element type, map
// 0x1A + one key byte + value type, resource 0x1B + name, function 0x1C +
// one character + argument types). Types are compared, hashed and used as
// map keys as plain bytes: two equal types are always the same bytes.
//
// The empty string is "no type at all" (NotSet, label "EMPTY"); it is not the
// same as the unset type 0x00 ("unset") nor the empty type 0x0D ("empty").
//
// Child, Key, ResourceName and Label abort on wrong-kind use: that is for the
// program's own types only. Types that arrive from outside (a peer's
// Primitive, a recording, JSON) go through the checked twins TryChild,
// TryKey, TryResourceName, TryLabel and SafeLabel, which never abort.
#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "utils/multierr/error.h"

namespace types {

// The code bytes, usable in switch statements over a type's first byte.
// All code bytes are below 0x80, so comparing them with a `char` taken from a
// type's bytes gives the same answer whether `char` is signed or not.
namespace code {
inline constexpr char Unset = 0x00;
inline constexpr char Any = 0x01;
inline constexpr char Nil = 0x02;
inline constexpr char Ref = 0x03;
inline constexpr char Bool = 0x04;
inline constexpr char Int = 0x05;
inline constexpr char Float = 0x06;
inline constexpr char String = 0x07;
inline constexpr char Regex = 0x08;
inline constexpr char Time = 0x09;
inline constexpr char Dict = 0x0A;
inline constexpr char Score = 0x0B;
inline constexpr char Block = 0x0C;
inline constexpr char Empty = 0x0D;
inline constexpr char Version = 0x0E;
inline constexpr char IP = 0x0F;
inline constexpr char StringSlice = 0x1D;
inline constexpr char Range = 0x1E;

// Composite prefixes.
inline constexpr char Array = 0x19;
inline constexpr char Map = 0x1A;
inline constexpr char Resource = 0x1B;
inline constexpr char Function = 0x1C;
}  // namespace code

class Type {
 public:
  // The empty type (NotSet).
  Type() = default;
  explicit Type(std::string bytes) : bytes_(std::move(bytes)) {}
  explicit Type(std::string_view bytes) : bytes_(bytes) {}
  // A null pointer gives the empty type. Note that a literal stops at its
  // first NUL: build types holding 0x00 with FromByte or the constructors.
  explicit Type(const char* bytes) : bytes_(bytes ? bytes : "") {}

  // The one-byte type `c`.
  static Type FromByte(char c) { return Type(std::string(1, c)); }

  const std::string& bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }

  // True exactly for the empty type.
  bool NotSet() const { return bytes_.empty(); }
  bool IsArray() const { return FirstIs(code::Array); }
  bool IsMap() const { return FirstIs(code::Map); }
  bool IsResource() const { return FirstIs(code::Resource); }
  bool IsFunction() const { return FirstIs(code::Function); }

  // The type reduced to its first code byte; the empty type stays empty.
  Type Underlying() const;

  // The element type: after the prefix of an array, after the key byte of a
  // map, dict for dict. Aborts on any other type, the empty one included.
  Type Child() const;
  // As Child, but an error ("cannot determine child type of " + label)
  // instead of the abort.
  multierr::Result<Type> TryChild() const;

  // The key type of a map (the one byte after the prefix; empty for a bare
  // map). Aborts when the type is not a map.
  Type Key() const;
  // As Key; error "cannot retrieve key type of non-map type " + label.
  multierr::Result<Type> TryKey() const;

  // The name after the resource prefix. Aborts when not a resource.
  std::string ResourceName() const;
  // As ResourceName; error "cannot determine type name of " + label.
  multierr::Result<std::string> TryResourceName() const;

  // The display label ("[]string", "map[string]int", "panos", ...). Aborts
  // with "cannot find label for type " + raw bytes when a code byte on the
  // way is in neither label table.
  std::string Label() const;
  // As Label; error "cannot find label for type " + raw bytes.
  multierr::Result<std::string> TryLabel() const;
  // As Label, but never aborts: an unknown code byte is labelled
  // "?type 0x2a?" (two lower-case hex digits of the byte). Meant for error
  // texts about types that came from outside.
  std::string SafeLabel() const;

  // True for a resource, or an array or map whose element types lead to a
  // resource. Dict is not walked into. Never aborts.
  bool ContainsResource() const;

  // The JSON form: every NUL byte replaced by the six characters \u0000,
  // then written as a JSON string (so 0x00 is the JSON text "\\u0000").
  // Bytes that are not valid UTF-8 (they can only come from a resource name)
  // are written as U+FFFD.
  std::string ToJSON() const;
  // The same as a JSON value, for building larger documents.
  nlohmann::json ToJSONValue() const;

  // Reads the JSON form: a JSON string (each \u0000 sequence in the decoded
  // text becomes a NUL byte) or null (the empty type). Anything else is an
  // error.
  static multierr::Result<Type> FromJSON(std::string_view json);
  static multierr::Result<Type> FromJSONValue(const nlohmann::json& value);
  // Reads into this type; on error the type is left unchanged.
  multierr::Error UnmarshalJSON(std::string_view json);

  friend bool operator==(const Type&, const Type&) = default;
  friend std::strong_ordering operator<=>(const Type& a, const Type& b) { return a.bytes_.compare(b.bytes_) <=> 0; }

 private:
  bool FirstIs(char c) const { return !bytes_.empty() && bytes_[0] == c; }

  std::string bytes_;
};

// The one-byte types. Each is built on first use and never destroyed, so it
// may be used from any static initialiser or destructor.
const Type& Unset();
const Type& Any();
const Type& Nil();
const Type& Ref();
const Type& Bool();
const Type& Int();
const Type& Float();
const Type& String();
const Type& Regex();
const Type& Time();
const Type& Dict();
const Type& Score();
const Type& Block();
const Type& Empty();
const Type& Version();
const Type& IP();
const Type& StringSlice();
const Type& Range();

// Constructors; pure byte building, nothing is checked.
// 0x19 + element type.
Type Array(const Type& element);
// 0x1A + key type (one code byte) + value type.
Type Map(const Type& key, const Type& value);
// 0x1B + name.
Type Resource(std::string_view name);
// 0x1C + the character in UTF-8 (an invalid code point is written as
// U+FFFD) + the argument types in order.
Type Function(char32_t character, const std::vector<Type>& args);

// Code byte to label, 18 rows.
const std::map<char, std::string>& TypeLabels();

// Appends the label of the single code byte `c` (a map's key byte) to
// `out`; returns false when it cannot label the byte.
using ByteLabeler = bool (*)(char c, std::string* out);

// One step of labelling a composite type: the text its prefix contributes
// and, when the label goes on with a nested type, that type (a view into the
// bytes being labelled). `ok` is false when the byte labeller failed on a
// byte the rule had to label; `bad_byte` is that byte.
struct LabelStep {
  std::string text;
  bool more = false;
  std::string_view next = {};
  bool ok = true;
  char bad_byte = 0;
};

// How a composite prefix labels `rest`, everything after the prefix byte.
using CompositeLabelRule = LabelStep (*)(std::string_view rest, ByteLabeler label_byte);

// Prefix byte to its label rule: array, map, resource, function.
const std::map<char, CompositeLabelRule>& CompositeTypeLabels();

}  // namespace types

template <>
struct std::hash<types::Type> {
  std::size_t operator()(const types::Type& t) const noexcept { return std::hash<std::string>()(t.bytes()); }
};
