// Memory to wire: encoding native values under a type into Primitives,
// wrapping values with their errors into Results, and casts.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <google/protobuf/io/coded_stream.h>

#include "llx/convert.h"
#include "llx/ip.h"
#include "llx/number.h"
#include "llx/varint.h"
#include "utils/multierr/abort.h"
#include "utils/utf8/utf8.h"

namespace llx {
namespace {

using types::Type;
namespace code = types::code;

// The length is passed explicitly, so the code is stored as one byte whatever its value, a zero
// byte included.
void SetType(Primitive* out, char c) { out->set_type(&c, 1); }

// The element type of an array, the value type of a map; never aborts.
Type ChildType(const Type& t) {
  const std::string& b = t.bytes();
  if (!b.empty() && b[0] == code::Array) return Type(std::string_view(b).substr(1));
  // A map type is the map code, one key byte, then the value type, so a string-to-int map gives
  // int. With two bytes or fewer there is no value type left and the result is unset; Encode then
  // accepts only null elements or ones that carry their own type.
  if (!b.empty() && b[0] == code::Map) return b.size() <= 2 ? Type() : Type(std::string_view(b).substr(2));
  return {};
}

// Declared early because the encoders of containers recurse into it. `depth` is the level of `v`,
// 0 at the top; a container passes depth + 1 for its elements, and levels above kMaxValueDepth are
// refused.
multierr::Error Encode(const Value& v, const Type& type, Primitive* out, int depth);

using EncodeFn = multierr::Error (*)(const Value& v, const Type& type, Primitive* out, int depth);

multierr::Error unset2result(const Value&, const Type&, Primitive* out, int) {
  SetType(out, code::Unset);
  return {};
}
multierr::Error nil2result(const Value&, const Type&, Primitive* out, int) {
  SetType(out, code::Nil);
  return {};
}
multierr::Error empty2result(const Value&, const Type&, Primitive* out, int) {
  SetType(out, code::Empty);
  return {};
}

// False is written as a value of one zero byte, not as an empty value, so it stays distinct from a
// primitive that has only a type.
multierr::Error bool2result(const Value& v, const Type& type, Primitive* out, int) {
  auto* b = v.if_bool();
  if (b == nullptr) return errInvalidConversion(v, type);
  SetType(out, code::Bool);
  char c = *b ? 1 : 0;
  out->set_value(&c, 1);
  return {};
}

// The value is a zigzag varint, which keeps small negative numbers short: -1 becomes 1 and takes
// one byte, while 64 becomes 128 and takes two.
void PutInt(int64_t i, Primitive* out) {
  SetType(out, code::Int);
  uint8_t buf[kMaxVarintLen64];
  size_t n = PutVarint(buf, i);
  out->set_value(buf, n);
}

// Floats and 32-bit ints are accepted under an int type as well. ListWriter::AppendInt repeats
// these conversions, so a change here must be made there too.
multierr::Error int2result(const Value& v, const Type& type, Primitive* out, int) {
  if (auto* i = v.if_int()) {
    PutInt(*i, out);
  } else if (auto* f = v.if_float()) {
    PutInt(FloatToInt(*f), out);
  } else if (auto* i32 = v.if_int32()) {
    PutInt(*i32, out);
  } else {
    return errInvalidConversion(v, type);
  }
  return {};
}

// Stricter than int2result: an int under a float type is an error, not a conversion.
multierr::Error float2result(const Value& v, const Type& type, Primitive* out, int) {
  auto* f = v.if_float();
  if (f == nullptr) return errInvalidConversion(v, type);
  SetType(out, code::Float);
  AppendFloat(out->mutable_value(), *f);
  return {};
}

multierr::Error string2result(const Value& v, const Type& type, Primitive* out, int) {
  auto* s = v.if_text();
  if (s == nullptr) return errInvalidConversion(v, type);
  // The type is copied whole from the caller instead of being set to the string code, which lets
  // version2result share this function and still send its own type.
  out->set_type(type.bytes());
  out->set_value(*s);
  return {};
}

multierr::Error regex2result(const Value& v, const Type& type, Primitive* out, int) {
  auto* s = v.if_text();
  if (s == nullptr) return errInvalidConversion(v, type);
  SetType(out, code::Regex);
  out->set_value(*s);
  return {};
}

multierr::Error version2result(const Value& v, const Type& type, Primitive* out, int) {
  return string2result(v, type, out, 0);
}

multierr::Error time2result(const Value& v, const Type& type, Primitive* out, int) {
  // The kind is tested first because a null pointer from if_time alone is ambiguous: it may mean
  // another kind of value, or a time value that holds no time. The first is an error, the second
  // is written as nil.
  if (!v.is(Value::Kind::Time)) return errInvalidConversion(v, type);
  const timex_::Time* t = v.if_time();
  if (t == nullptr) {
    SetType(out, code::Nil);
    return {};
  }
  SetType(out, code::Time);
  AppendTime(out->mutable_value(), *t);
  return {};
}

// The Primitive tree of a dict node.
multierr::Error DictTree(const Value& node, Primitive* out, int depth) {
  // The top node is at the depth the caller gives, so a node at exactly kMaxValueDepth still
  // passes.
  if (depth > kMaxValueDepth) return ValueTooDeep();
  switch (node.kind()) {
    case Value::Kind::None:
      SetType(out, code::Nil);
      return {};
    case Value::Kind::Bool:
    case Value::Kind::Int:
    case Value::Kind::Int32:
    case Value::Kind::Float:
      // The same node is encoded under the scalar type that fits its kind, so the depth does not
      // grow. Int32 nodes go out as plain ints.
      return Encode(node,
                    node.is(Value::Kind::Bool)    ? types::Bool()
                    : node.is(Value::Kind::Float) ? types::Float()
                                                  : types::Int(),
                    out, depth);
    case Value::Kind::Text:
      SetType(out, code::String);
      out->set_value(node.as_text());
      return {};
    case Value::Kind::List: {
      // The list type declares its elements as dicts, while each element's own primitive carries
      // its precise type, such as int or string.
      static const std::string kType{code::Array, code::Dict};
      out->set_type(kType);
      const ValueList& l = node.as_list();
      auto* arr = out->mutable_array();
      arr->Reserve(static_cast<int>(l.size()));
      for (const auto& e : l) {
        // An error leaves `out` partly filled; dict2primitive clears it before returning.
        if (auto err = DictTree(e, arr->Add(), depth + 1)) return err;
      }
      return {};
    }
    case Value::Kind::Map: {
      static const std::string kType{code::Map, code::String, code::Dict};
      out->set_type(kType);
      auto* m = out->mutable_map();
      for (const auto& [k, e] : node.as_map()) {
        // Keys are checked because protobuf string keys must be UTF-8. Text nodes are not checked,
        // as they are set as the raw bytes of a value.
        if (!utf8::Valid(k)) {
          return multierr::New("failed to convert dict to primitive, map key is not valid UTF-8: " +
                               PrettyPrintString(k));
        }
        if (auto err = DictTree(e, &(*m)[k], depth + 1)) return err;
      }
      return {};
    }
    default:
      return multierr::New("failed to convert dict to primitive, unsupported child type: " +
                           std::string(node.KindName()));
  }
}

// Writes the deterministic protobuf bytes of a dict's Primitive tree
// straight from the nodes, without building the tree: fields in number
// order, map entries (always with key and value) ascending by key, which
// is the order a ValueMap already has. The first pass checks the nodes and
// measures every node in pre-order; the second writes, taking each child's
// length from the first. The bytes are the same as DictTree's tree
// serialised in deterministic mode (the tests hold them side by side).
class DictWriter {
 public:
  // Sets `size` to the length of the node's message without the tag and length that its parent
  // puts in front. Checks and error texts match DictTree, so both refuse the same nodes.
  multierr::Error Measure(const Value& node, int depth, size_t* size) {
    if (depth > kMaxValueDepth) return ValueTooDeep();
    // The slot is taken before the children are measured, which gives the pre-order that Write
    // relies on. It is kept as an index because the recursion grows the vector and would leave a
    // reference dangling.
    const size_t slot = sizes_.size();
    sizes_.push_back(0);
    size_t n = 0;
    switch (node.kind()) {
      case Value::Kind::None:
        // A type field of one code: tag, length 1, the code.
        n = 3;
        break;
      case Value::Kind::Bool:
        // The 3 bytes of type, then tag, length and one byte of value.
        n = 6;
        break;
      case Value::Kind::Int:
      case Value::Kind::Int32:
        // The 3 bytes of type, the value's tag and its length, then the varint. For 64 the zigzag
        // form is 128, which needs 2 bytes, so n is 7. A varint has at most 10 bytes, so its
        // length fits in one byte.
        n = 5 + UvarintSize(ZigzagEncode(IntOf(node)));
        break;
      case Value::Kind::Float:
        // The 3 bytes of type, tag and length, then the 8 bytes of a double.
        n = 13;
        break;
      case Value::Kind::Text:
        // The text "abc" gives 3 + (1 + 1 + 3) = 8; an empty text has no value field and gives 3.
        n = 3 + Field(node.as_text().size());
        break;
      case Value::Kind::List: {
        // The type field here holds two codes: tag, length 2, array, dict.
        n = 4;
        for (const auto& e : node.as_list()) {
          size_t c = 0;
          if (auto err = Measure(e, depth + 1, &c)) return err;
          // Tag, length and the element's message. A list of one null is 4 + 1 + 1 + 3 = 9 bytes.
          n += 1 + UvarintSize(c) + c;
        }
        break;
      }
      case Value::Kind::Map: {
        // Tag and length 3, then the codes for map, string and dict.
        n = 5;
        for (const auto& [k, e] : node.as_map()) {
          if (!utf8::Valid(k)) {
            return multierr::New("failed to convert dict to primitive, map key is not valid UTF-8: " +
                                 PrettyPrintString(k));
          }
          size_t c = 0;
          if (auto err = Measure(e, depth + 1, &c)) return err;
          // The key is counted without Field, because a map entry has its key field even when the
          // key is empty. For key "a" with a null value the entry is 1 + 1 + 1 + 1 + 1 + 3 = 8
          // bytes, and the whole map 5 + 1 + 1 + 8 = 15.
          const size_t entry = 1 + UvarintSize(k.size()) + k.size() + 1 + UvarintSize(c) + c;
          n += 1 + UvarintSize(entry) + entry;
        }
        break;
      }
      default:
        return multierr::New("failed to convert dict to primitive, unsupported child type: " +
                             std::string(node.KindName()));
    }
    sizes_[slot] = n;
    *size = n;
    return {};
  }

  // Writes a node measured before; returns the end of what it wrote.
  char* Write(const Value& node, char* p) {
    // Every node must advance the index exactly once, in the order Measure visited them, or all
    // later lengths would belong to other nodes.
    ++next_;  // this node's own size was taken by its parent
    switch (node.kind()) {
      case Value::Kind::None:
        return Type1(p, code::Nil);
      case Value::Kind::Bool:
        p = Type1(p, code::Bool);
        *p++ = 0x12;
        *p++ = 1;
        *p++ = node.as_bool() ? 1 : 0;
        return p;
      case Value::Kind::Int:
      case Value::Kind::Int32: {
        p = Type1(p, code::Int);
        uint8_t buf[kMaxVarintLen64];
        // The varint goes to a buffer first because its length has to be written ahead of it.
        size_t n = PutVarint(buf, IntOf(node));
        *p++ = 0x12;
        *p++ = static_cast<char>(n);
        std::memcpy(p, buf, n);
        return p + n;
      }
      case Value::Kind::Float: {
        p = Type1(p, code::Float);
        *p++ = 0x12;
        *p++ = 8;
        double f = node.as_float();
        uint64_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        // The lowest byte goes first by shifting, so the output is little-endian on any host.
        for (int i = 0; i < 8; ++i) *p++ = static_cast<char>((bits >> (8 * i)) & 0xff);
        return p;
      }
      case Value::Kind::Text: {
        p = Type1(p, code::String);
        const std::string& t = node.as_text();
        // Matches Field, which counts nothing for an empty text; writing a tag and a zero length
        // here would overrun the measured size.
        if (t.empty()) return p;
        *p++ = 0x12;
        p = PutUvarint(p, t.size());
        std::memcpy(p, t.data(), t.size());
        return p + t.size();
      }
      case Value::Kind::List: {
        static constexpr char kType[] = {0x0a, 0x02, code::Array, code::Dict};
        std::memcpy(p, kType, sizeof kType);
        p += sizeof kType;
        for (const auto& e : node.as_list()) {
          *p++ = 0x1a;
          // The index already points at this element: the list stepped past its own slot on entry,
          // and each earlier element stepped past its whole subtree. The read must come before
          // Write, which moves the index on.
          p = PutUvarint(p, sizes_[next_]);
          p = Write(e, p);
        }
        return p;
      }
      case Value::Kind::Map: {
        static constexpr char kType[] = {0x0a, 0x03, code::Map, code::String, code::Dict};
        std::memcpy(p, kType, sizeof kType);
        p += sizeof kType;
        for (const auto& [k, e] : node.as_map()) {
          // The child's size is needed before the child is written, since the entry's length,
          // which includes it, comes ahead of the key.
          const size_t c = sizes_[next_];
          *p++ = 0x22;
          p = PutUvarint(p, 1 + UvarintSize(k.size()) + k.size() + 1 + UvarintSize(c) + c);
          *p++ = 0x0a;
          p = PutUvarint(p, k.size());
          std::memcpy(p, k.data(), k.size());
          p += k.size();
          *p++ = 0x12;
          p = PutUvarint(p, c);
          p = Write(e, p);
        }
        return p;
      }
      default:
        return p;  // refused by Measure
    }
  }

 private:
  // Callers have already established that the kind is Int or Int32.
  static int64_t IntOf(const Value& v) { return v.is(Value::Kind::Int) ? v.as_int() : v.as_int32(); }
  // Each varint byte carries 7 bits, so 127 takes one byte and 128 takes two. Zero still takes
  // one.
  static size_t UvarintSize(uint64_t v) {
    size_t n = 1;
    while (v >= 0x80) {
      v >>= 7;
      ++n;
    }
    return n;
  }
  // The size of a bytes field holding `len` bytes; 0 when empty (proto3
  // writes nothing then).
  static size_t Field(size_t len) { return len == 0 ? 0 : 1 + UvarintSize(len) + len; }
  static char* PutUvarint(char* p, uint64_t v) {
    while (v >= 0x80) {
      *p++ = static_cast<char>((v & 0x7f) | 0x80);
      v >>= 7;
    }
    *p++ = static_cast<char>(v);
    return p;
  }
  // Writes the 3 bytes that Measure counts for a type field of one code.
  static char* Type1(char* p, char c) {
    *p++ = 0x0a;
    *p++ = 1;
    *p++ = c;
    return p;
  }

  // Message sizes in pre-order, filled by Measure and read by Write.
  std::vector<size_t> sizes_;
  // The slot of the node that Write visits next. It is not reset, so a writer serves one value:
  // one Measure from the top, then one Write of the same node.
  size_t next_ = 0;
};

// The dict's tree is serialised into the value field of a primitive whose own type is just dict.
// Measuring comes first, so a refused node leaves `out` untouched.
multierr::Error dict2result(const Value& v, const Type&, Primitive* out, int depth) {
  DictWriter w;
  size_t n = 0;
  if (auto err = w.Measure(v, depth, &n)) return err;
  SetType(out, code::Dict);
  std::string* dst = out->mutable_value();
  // Write puts bytes into this buffer without bounds checks, so it must be exactly as long as
  // Measure said.
  dst->resize(n);
  char* end = w.Write(v, dst->data());
  // The lengths inside the message come from the first pass, so a disagreement between the passes
  // would mean a corrupt message; it panics instead of returning one.
  if (end != dst->data() + n) multierr::Panic("dict writer wrote a size other than it measured");
  return {};
}

// Writes the bytes of the Primitive that Encode makes of a list straight
// from its values: the list's type (field 1), then each element as field 3.
// Lists nest through a buffer per level; int elements are written directly;
// any other element goes through one reused Primitive, so no message is made
// per element. The bytes are those of Encode's tree serialised (the tests
// hold them side by side).
class ListWriter {
 public:
  // Appends the list's message without an outer tag or length; the caller frames it and clears
  // `out` beforehand. On error `out` keeps what was written so far, and Raw2Bytes discards it.
  multierr::Error Append(const Value& v, const Type& type, int depth, std::string* out) {
    auto* l = v.if_list();
    if (l == nullptr) return errInvalidConversion(v, type);
    // An empty list is allowed at the deepest level, because only its elements would be one level
    // too deep. array2result applies the same rule.
    if (!l->empty() && depth + 1 > kMaxValueDepth) return ValueTooDeep();
    Bytes(1, type.bytes(), out);
    const Type child = ChildType(type);
    const bool ints = child.size() == 1 && child.bytes()[0] == code::Int;
    const bool lists = !child.NotSet() && child.bytes()[0] == code::Array;
    for (const auto& e : *l) {
      // An element that is not a number falls through to Encode, which writes nil for a null and
      // reports an error for the rest.
      if (ints && AppendInt(e, out)) continue;
      // A null element of a nested list type fails this test and becomes nil through Encode below.
      if (lists && e.if_list() != nullptr) {
        if (nested_.size() <= static_cast<size_t>(depth)) nested_.resize(static_cast<size_t>(depth) + 1);
        // The level's buffer is taken out while it fills: deeper levels may
        // grow the vector of buffers.
        std::string sub = std::move(nested_[static_cast<size_t>(depth)]);
        sub.clear();
        multierr::Error err = Append(e, child, depth + 1, &sub);
        // `sub` holds at least the child's type after a success, so Bytes never drops an element
        // here.
        if (!err) Bytes(3, sub, out);
        nested_[static_cast<size_t>(depth)] = std::move(sub);
        if (err) return err;
        continue;
      }
      // Encode builds nested values inside this message and does not come back to the writer, so
      // one scratch message is enough for all levels.
      scratch_.Clear();
      if (auto err = Encode(e, child, &scratch_, depth + 1)) return err;
      Tag(3, out);
      Uvarint(scratch_.ByteSizeLong(), out);
      scratch_.AppendToString(out);
    }
    return {};
  }

 private:
  using Coded = google::protobuf::io::CodedOutputStream;

  // A length-delimited tag: field 3 gives 3 * 8 + 2 = 26, or 0x1a. One byte holds it only for
  // fields up to 15.
  static void Tag(int field, std::string* out) { out->push_back(static_cast<char>(field << 3 | 2)); }
  static void Uvarint(uint64_t v, std::string* out) {
    uint8_t buf[kMaxVarintLen64];
    uint8_t* end = Coded::WriteVarint64ToArray(v, buf);
    out->append(reinterpret_cast<const char*>(buf), static_cast<size_t>(end - buf));
  }
  // A length-delimited field; proto3 leaves an empty one out.
  static void Bytes(int field, std::string_view bytes, std::string* out) {
    if (bytes.empty()) return;
    Tag(field, out);
    Uvarint(bytes.size(), out);
    out->append(bytes);
  }
  // An int element as int2result encodes it; false for any other value.
  static bool AppendInt(const Value& e, std::string* out) {
    int64_t i = 0;
    if (auto* p = e.if_int()) {
      i = *p;
    } else if (auto* f = e.if_float()) {
      i = FloatToInt(*f);
    } else if (auto* i32 = e.if_int32()) {
      i = *i32;
    } else {
      return false;
    }
    uint8_t value[kMaxVarintLen64];
    const size_t n = PutVarint(value, i);
    // type (tag, length 1, the code) and value (tag, length, varint)
    Tag(3, out);
    // Three bytes of type, two for the value's tag and length, then n bytes of varint. The int 1
    // becomes the varint 2 with n = 1, so the element's length is 6.
    Uvarint(5 + n, out);
    const char head[] = {static_cast<char>(1 << 3 | 2), 1, code::Int, static_cast<char>(2 << 3 | 2),
                         static_cast<char>(n)};
    out->append(head, sizeof head);
    out->append(reinterpret_cast<const char*>(value), n);
    return true;
  }

  Primitive scratch_;
  // One buffer for each depth, indexed by the depth of the enclosing list and kept between
  // elements so that their storage can be reused.
  std::vector<std::string> nested_;
};

// Scores and ranges go out as their bytes, under their own type code.
template <char Code>
multierr::Error bytes2result(const Value& v, const Type& type, Primitive* out, int) {
  auto* b = v.if_bytes();
  if (b == nullptr) return errInvalidConversion(v, type);
  SetType(out, Code);
  out->set_value(*b);
  return {};
}
constexpr EncodeFn score2result = bytes2result<code::Score>;
constexpr EncodeFn range2result = bytes2result<code::Range>;

multierr::Error ip2result(const Value& v, const Type& type, Primitive* out, int) {
  auto* ip = v.if_ip();
  if (ip == nullptr) return errInvalidConversion(v, type);
  // Marshalling comes before any write to `out`, so a failure leaves it unchanged.
  auto bytes = ip->Marshal();
  if (!bytes.ok()) return bytes.error();
  out->set_type(type.bytes());
  out->set_value(std::move(*bytes));
  return {};
}

// The data primitive of a value's Result: its encoding, or its type alone
// when it has an error and no value or cannot be encoded.
void ResultData(const RawData& d, Primitive* out, int depth) {
  if (d.value.is_none() && d.Error) {
    out->set_type(d.Type.bytes());
    return;
  }
  // The encoding error is not passed on: the entry is reduced to its type. Clear is needed because
  // a container may have been partly written before it failed.
  if (Encode(d.value, d.Type, out, depth)) {
    out->Clear();
    out->set_type(d.Type.bytes());
  }
}

multierr::Error block2result(const Value& v, const Type& type, Primitive* out, int depth) {
  auto* m = v.if_map();
  if (m == nullptr) return errInvalidConversion(v, type);
  // All entries are checked before anything is written; a single one that is not wrapped data
  // refuses the whole block.
  for (const auto& [k, e] : *m) {
    if (e.if_data() == nullptr) return errInvalidConversion(v, type);
  }
  // Unlike lists and maps, a block at the deepest level is refused even when it is empty.
  if (depth + 1 > kMaxValueDepth) return ValueTooDeep();
  out->set_type(type.bytes());
  auto* children = out->mutable_map();
  // An entry that fails to encode costs only its own value, and its siblings still go out.
  for (const auto& [k, e] : *m) ResultData(e.as_data(), &(*children)[k], depth + 1);
  return {};
}

multierr::Error array2result(const Value& v, const Type& type, Primitive* out, int depth) {
  auto* l = v.if_list();
  if (l == nullptr) return errInvalidConversion(v, type);
  if (!l->empty() && depth + 1 > kMaxValueDepth) return ValueTooDeep();
  const Type child = ChildType(type);
  out->set_type(type.bytes());
  auto* arr = out->mutable_array();
  arr->Reserve(static_cast<int>(l->size()));
  for (const auto& e : *l) {
    // In contrast to a block, the first element that fails ends the whole list with its error.
    if (auto err = Encode(e, child, arr->Add(), depth + 1)) return err;
  }
  return {};
}

multierr::Error stringmap2result(const Value& v, const Type& type, Primitive* out, int depth) {
  auto* m = v.if_map();
  if (m == nullptr) return errInvalidConversion(v, type);
  if (!m->empty() && depth + 1 > kMaxValueDepth) return ValueTooDeep();
  const Type child = ChildType(type);
  out->set_type(type.bytes());
  auto* children = out->mutable_map();
  for (const auto& [k, e] : *m) {
    if (auto err = Encode(e, child, &(*children)[k], depth + 1)) return err;
  }
  return {};
}

// Keys travel as decimal text, so -5 becomes "-5". Distinct ints have distinct texts, so no entry
// overwrites another.
multierr::Error intmap2result(const Value& v, const Type& type, Primitive* out, int depth) {
  auto* m = v.if_int_map();
  if (m == nullptr) return errInvalidConversion(v, type);
  if (!m->empty() && depth + 1 > kMaxValueDepth) return ValueTooDeep();
  const Type child = ChildType(type);
  out->set_type(type.bytes());
  auto* children = out->mutable_map();
  for (const auto& [k, e] : *m) {
    if (auto err = Encode(e, child, &(*children)[std::to_string(k)], depth + 1)) return err;
  }
  return {};
}

multierr::Error map2result(const Value& v, const Type& type, Primitive* out, int depth) {
  // A type with no key byte is given '\xff' so that reading it does not run past the end of the
  // type.
  const char key = type.size() >= 2 ? type.bytes()[1] : '\xff';
  if (key == code::Int) return intmap2result(v, type, out, depth);
  if (key == code::String) return stringmap2result(v, type, out, depth);
  return multierr::New("only supports turning string or int maps into primitives, not " + type.SafeLabel());
}

multierr::Error resource2result(const Value& v, const Type& type, Primitive* out, int) {
  auto* r = v.if_resource();
  if (r == nullptr) return errInvalidConversion(v, type);
  // The type comes from the caller, not from the resource, and the ID is all that is sent of the
  // resource's content.
  out->set_type(type.bytes());
  out->set_value(r->YxlID());
  return {};
}

// A 32-bit ref is widened through uint32_t so that its sign is not extended: -1 becomes
// 4294967295, not a ref with all 64 bits set. The given type is used only in the error; the type
// written is fixed.
multierr::Error function2result(const Value& v, const Type& type, Primitive* out, int) {
  uint64_t ref;
  if (auto* u = v.if_uint()) {
    ref = *u;
  } else if (auto* i = v.if_int32()) {
    // A ref decoded from the wire with block 0; its bits are the ref.
    ref = static_cast<uint32_t>(*i);
  } else {
    return errInvalidConversion(v, type);
  }
  static const std::string kType{code::Function, '\0'};
  out->set_type(kType);
  uint8_t buf[kMaxVarintLen64];
  // The cast keeps the ref's bits and the varint treats them as signed, so a reader has to cast
  // back to unsigned.
  size_t n = PutVarint(buf, static_cast<int64_t>(ref));
  out->set_value(buf, n);
  return {};
}

// A row of the table: an encoder, and the same encoder as the public
// converters hand it out, starting at the top of a value.
struct EncoderRow {
  char code;
  EncodeFn encode;
  DataConverter at_top;
};

template <EncodeFn F>
multierr::Error AtTop(const Value& v, const Type& type, Primitive* out) {
  // Calls the encoder directly, without Encode's handling of null values or EncodeTop's size
  // check.
  return F(v, type, out, 0);
}

template <EncodeFn F>
constexpr EncoderRow Row(char c) {
  // The encoder is a template argument so that both columns are made from one function and cannot
  // drift apart.
  return {c, F, AtTop<F>};
}

// The memory-to-wire table, by the type's first code byte.
constexpr EncoderRow kEncoderRows[] = {
    Row<unset2result>(code::Unset),       Row<nil2result>(code::Nil),
    Row<bool2result>(code::Bool),         Row<int2result>(code::Int),
    Row<float2result>(code::Float),       Row<string2result>(code::String),
    Row<regex2result>(code::Regex),       Row<time2result>(code::Time),
    Row<dict2result>(code::Dict),         Row<score2result>(code::Score),
    Row<block2result>(code::Block),       Row<empty2result>(code::Empty),
    Row<version2result>(code::Version),   Row<ip2result>(code::IP),
    Row<array2result>(code::Array),       Row<map2result>(code::Map),
    Row<resource2result>(code::Resource), Row<function2result>(code::Function),
    Row<range2result>(code::Range),
};

// The rows spread over the 256 code bytes, one column of them.
template <typename Fn>
std::array<Fn, 256> CodeTable(Fn EncoderRow::*column) {
  // The braces set every entry to null, so a code without a row can be recognised by a null test.
  std::array<Fn, 256> table{};
  // A plain char may be signed; without the cast, a code above 127 would become a huge index.
  for (const EncoderRow& row : kEncoderRows) table[static_cast<uint8_t>(row.code)] = row.*column;
  return table;
}

const std::array<EncodeFn, 256>& Encoders() {
  // Built on first use and never freed, so it stays usable while other static objects are
  // destroyed at exit.
  static const auto* t = new std::array<EncodeFn, 256>(CodeTable(&EncoderRow::encode));
  return *t;
}

// Nulls are settled first, so encoders reached from here always have a value. Then the type's
// encoder decides alone; its error is final and is not followed by the fallback below.
multierr::Error Encode(const Value& v, const Type& type, Primitive* out, int depth) {
  if (v.is_none()) {
    // Unset and empty values have no value by nature and keep their type;
    // every other type without a value is null.
    char c = code::Nil;
    if (type.size() == 1 && (type.bytes()[0] == code::Unset || type.bytes()[0] == code::Empty)) c = type.bytes()[0];
    SetType(out, c);
    return {};
  }
  if (!type.NotSet()) {
    // NotSet was ruled out above, so there is a first byte to read. A type whose code has no
    // encoder goes on to the fallback.
    if (EncodeFn f = Encoders()[static_cast<uint8_t>(type.bytes()[0])]) return f(v, type, out, depth);
  }
  // Wrapped data brings its own type, which replaces the unusable one. The unwrapping counts as a
  // level, so data wrapped in data many times over also meets the depth limit.
  if (auto* d = v.if_data()) {
    if (depth + 1 > kMaxValueDepth) return ValueTooDeep();
    return Encode(d->value, d->Type, out, depth + 1);
  }
  return multierr::New("cannot serialize data type " + type.SafeLabel());
}

}  // namespace

// Names only the kind and the type, so the value itself does not end up in the error text.
multierr::Error errInvalidConversion(const Value& v, const types::Type& type) {
  return multierr::New("could not convert " + std::string(v.KindName()) + " to " + type.SafeLabel());
}

// The error is built once and kept for the life of the process; callers get a copy.
multierr::Error ValueTooDeep() {
  static const multierr::Error* e =
      new multierr::Error(multierr::New("value nesting is deeper than " + std::to_string(kMaxValueDepth) + " levels"));
  return *e;
}

namespace {

// Encoding from the top: checked for size first, since a value's wire form
// can be exponentially larger than the value.
multierr::Error EncodeTop(const Value& v, const Type& type, Primitive* out) {
  if (auto err = CheckValueSize(v)) return err;
  return Encode(v, type, out, 0);
}

}  // namespace

multierr::Error ValueTooLarge() {
  static const multierr::Error* e =
      new multierr::Error(multierr::New("value is made of more than " + std::to_string(kMaxValueNodes) + " values"));
  return *e;
}

multierr::Error ValueTooLarge(uint64_t bound) {
  // The usual bound reuses the prepared error, while any other bound gets a text of its own.
  if (bound == kMaxValueNodes) return ValueTooLarge();
  return multierr::New("value is made of more than " + std::to_string(bound) + " values");
}

multierr::Error TextTooLong(uint64_t bound) {
  static const multierr::Error* e =
      new multierr::Error(multierr::New("value is a text of more than " + std::to_string(kMaxTextBytes) + " bytes"));
  if (bound == kMaxTextBytes) return *e;
  return multierr::New("value is a text of more than " + std::to_string(bound) + " bytes");
}

// Concerns kMaxBuiltDepth, a separate constant from the kMaxValueDepth that ValueTooDeep reports.
multierr::Error ValueNestedTooDeep(uint64_t bound) {
  static const multierr::Error* e =
      new multierr::Error(multierr::New("value is nested deeper than " + std::to_string(kMaxBuiltDepth) + " levels"));
  if (bound == kMaxBuiltDepth) return *e;
  return multierr::New("value is nested deeper than " + std::to_string(bound) + " levels");
}

multierr::Error CheckValueSize(const Value& v) {
  // The limit is inclusive: a value of exactly kMaxValueNodes passes.
  return v.written_nodes() > kMaxValueNodes ? ValueTooLarge() : multierr::Error();
}

// `out` is emptied at the start and again on failure, so the caller sees either a full encoding or
// an empty primitive.
multierr::Error raw2primitive(const Value& v, const types::Type& type, Primitive* out) {
  out->Clear();
  multierr::Error err = EncodeTop(v, type, out);
  if (err) out->Clear();
  return err;
}

multierr::Error Raw2Bytes(const Value& v, const types::Type& type, std::string* out) {
  out->clear();
  multierr::Error err;
  // The order of the tests matters: bytes()[0] may be read only once the type is known to be set.
  // A null under a list type takes the other branch and becomes nil.
  if (!v.is_none() && !type.NotSet() && type.bytes()[0] == code::Array) {
    ListWriter w;
    // ListWriter does not check the size itself, so it is done here, as EncodeTop does for the
    // other branch.
    err = CheckValueSize(v);
    if (!err) err = w.Append(v, type, 0, out);
  } else {
    Primitive p;
    err = EncodeTop(v, type, &p);
    if (!err) p.AppendToString(out);
  }
  if (err) out->clear();
  return err;
}

// Gives the dict as a tree of primitives, whereas raw2primitive under the dict type gives one
// primitive holding that tree's serialised bytes.
multierr::Error dict2primitive(const Value& node, Primitive* out) {
  out->Clear();
  multierr::Error err = CheckValueSize(node);
  if (!err) err = DictTree(node, out, 0);
  if (err) out->Clear();
  return err;
}

// Indexed by a type's first byte. Codes without an encoder are null, so a caller must test an
// entry before calling it.
const std::array<DataConverter, 256>& DataConverters() {
  static const auto* t = new std::array<DataConverter, 256>(CodeTable(&EncoderRow::at_top));
  return *t;
}

// ---- results ---------------------------------------------------------------

// Error texts end up in a proto3 string field, which a peer refuses (the
// whole message with it) unless it is UTF-8; invalid bytes become U+FFFD.
void RawData::Result(vindlux::llx::Result* out) const {
  out->Clear();
  std::string err_text = Error ? Error.Text() : std::string();
  Primitive* data = out->mutable_data();
  // Without an error a null goes on to EncodeTop and becomes nil; with one, the declared type is
  // kept.
  if (value.is_none() && Error) {
    data->set_type(Type.bytes());
    out->set_error(utf8::ReplaceInvalid(std::move(err_text)));
    return;
  }
  if (multierr::Error enc = EncodeTop(value, Type, data)) {
    data->Clear();
    data->set_type(Type.bytes());
    // The value's own error takes precedence, and the encoding error is reported only when there
    // is no such text.
    out->set_error(utf8::ReplaceInvalid(err_text.empty() ? enc.Text() : std::move(err_text)));
    return;
  }
  out->set_error(utf8::ReplaceInvalid(std::move(err_text)));
}

multierr::Error RawData::CastResult(const types::Type& type, vindlux::llx::Result* out) const {
  out->Clear();
  std::string err_text = Error ? Error.Text() : std::string();
  Primitive* data = out->mutable_data();
  // A null needs no conversion: it takes the target type, keeps its error and counts as a
  // successful cast.
  if (value.is_none()) {
    data->set_type(type.bytes());
    out->set_error(utf8::ReplaceInvalid(std::move(err_text)));
    return {};
  }
  // Any value may be cast to bool by its truthiness instead of through bool2result, which accepts
  // only bools. An undetermined truth fails the cast.
  if (type == types::Bool()) {
    Verdict truth = IsTruthy();
    if (!truth.determined) {
      out->Clear();
      return multierr::New("cannot cast from " + Type.SafeLabel() + " to " + type.SafeLabel());
    }
    BoolPrimitive(truth.value, data);
  } else if (multierr::Error enc = EncodeTop(value, type, data)) {
    out->Clear();
    return enc;
  }
  // A value that carries an error alongside it keeps that error after the cast.
  out->set_error(utf8::ReplaceInvalid(std::move(err_text)));
  return {};
}

void RawResult::Result(vindlux::llx::Result* out) const {
  static const RawData kNone{};
  (Data ? *Data : kNone).Result(out);
  // Set last, because RawData::Result begins by clearing `out`.
  out->set_code_id(CodeID);
}

void RawResult::CastResult(const types::Type& type, vindlux::llx::Result* out) const {
  static const RawData kNone{};
  // A failed cast is not returned to the caller; it becomes a result holding the target type and
  // the error text. Missing data is cast as an empty RawData.
  if (multierr::Error err = (Data ? *Data : kNone).CastResult(type, out)) {
    out->Clear();
    out->mutable_data()->set_type(type.bytes());
    out->set_error(utf8::ReplaceInvalid(err.Text()));
  }
  out->set_code_id(CodeID);
}

}  // namespace llx
