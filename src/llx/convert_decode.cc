// Wire to memory: decoding Primitives and Results into RawData, and the
// children of lists, maps, blocks and dicts.
#include <charconv>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <google/protobuf/arena.h>
#include <google/protobuf/io/coded_stream.h>

#include "llx/convert.h"
#include "llx/ip.h"
#include "llx/varint.h"
#include "utils/utf8/utf8.h"

namespace llx {
namespace {

using types::Type;
namespace code = types::code;

// Error text shared by Decode, for a primitive whose type string is empty, and by
// PrimitiveRawData, for a null pointer.
const char* const kNoType = "cannot convert primitive with NO type information";

// What a decoder found, before a RawData is made of it (list elements and
// map values never need one).
struct Decoded {
  // Tells Finish where the RawData's type comes from: Own takes the primitive's type bytes, Fixed
  // the type behind `fixed`, None leaves the type empty, and Shared returns the ready-made RawData
  // behind `shared`, ignoring the other fields.
  enum class TypeFrom : uint8_t { Own, Fixed, None, Shared };
  Value value;
  multierr::Error error;
  TypeFrom from = TypeFrom::Own;
  const Type* fixed = nullptr;
  const RawDataPtr* shared = nullptr;

  static Decoded Own(Value v = {}, multierr::Error e = {}) { return {std::move(v), std::move(e)}; }
  // Keeps only the address of `t`, so the type passed in must outlive the call to Finish; a
  // temporary would leave `fixed` dangling.
  static Decoded Fixed(const Type& t, Value v = {}, multierr::Error e = {}) {
    return {std::move(v), std::move(e), TypeFrom::Fixed, &t};
  }
  static Decoded NoType(multierr::Error e) { return {{}, std::move(e), TypeFrom::None}; }
  // `value` stays null here, so a list or map that reads it directly, without going through
  // Finish, gets null for the element.
  static Decoded Shared(const RawDataPtr& d) { return {{}, {}, TypeFrom::Shared, nullptr, &d}; }
};

// Decoding is written once for both a const primitive (payloads copied)
// and one the caller gives up (payloads moved out).
template <bool kMove>
using Prim = std::conditional_t<kMove, Primitive, const Primitive>;

template <bool kMove>
std::string TakeValue(Prim<kMove>& p) {
  // After a move the primitive's value is unspecified. A caller holding a reference to p.value()
  // must not read it again, which is why Decode uses either `v` or TakeValue in a case, and never
  // reads `v` after taking.
  if constexpr (kMove) {
    return std::move(*p.mutable_value());
  } else {
    return p.value();
  }
}

template <bool kMove>
auto& ArrayOf(Prim<kMove>& p) {
  if constexpr (kMove) {
    return *p.mutable_array();
  } else {
    return p.array();
  }
}

template <bool kMove>
auto& MapOf(Prim<kMove>& p) {
  if constexpr (kMove) {
    return *p.mutable_map();
  } else {
    return p.map();
  }
}

// Declared ahead of its definition because Decode and the list and map decoders call each other.
template <bool kMove>
Decoded Decode(Prim<kMove>& p, int depth);

// Turns a finding into a RawData. It has to run after Decode is done with `p`: in the moving form
// it takes the type string out of the primitive, and Decode reads that string through a reference
// until it returns.
template <bool kMove>
RawDataPtr Finish(Prim<kMove>& p, Decoded&& d) {
  Type type;
  switch (d.from) {
    case Decoded::TypeFrom::Shared:
      return *d.shared;
    case Decoded::TypeFrom::None:
      break;
    case Decoded::TypeFrom::Fixed:
      // Compares addresses, not types: only a Decoded built from types::Bool() itself matches.
      // Such a value, if it has no error, needs no allocation, since one of two shared results
      // fits. An empty bool payload arrives as Own and skips this.
      if (d.fixed == &types::Bool() && !d.error) {
        if (auto* b = d.value.if_bool()) return *b ? BoolTrueData() : BoolFalseData();
      }
      type = *d.fixed;
      break;
    case Decoded::TypeFrom::Own:
      if constexpr (kMove) {
        type = Type(std::move(*p.mutable_type()));
      } else {
        type = Type(p.type());
      }
      break;
  }
  return std::make_shared<const RawData>(RawData{std::move(type), std::move(d.value), std::move(d.error)});
}

template <bool kMove>
RawDataPtr DecodeToData(Prim<kMove>& p, int depth) {
  return Finish<kMove>(p, Decode<kMove>(p, depth));
}

// Refs that fit in 32 bits become an Int32 with the same bit pattern, larger ones a Uint. For
// example 5 gives Int32 5, 4294967295 gives Int32 -1, and 4294967301 (2^32 + 5) stays a Uint. A
// negative `n` has high bits set and so also becomes a Uint.
Value RefValue(int64_t n) {
  auto u = static_cast<uint64_t>(n);
  if ((u >> 32) != 0) return Value::Uint(u);
  return Value::Int32(static_cast<int32_t>(static_cast<uint32_t>(u)));
}

// Canonical decimal text of an int64 ("-1", "42"; not "+1", "01", "-0").
bool CanonicalInt(const std::string& s, int64_t* out) {
  if (s.empty()) return false;
  // from_chars refuses a leading "+" and reports numbers outside int64; the pointer check refuses
  // trailing text such as "12a".
  auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
  // Printing the number again catches spellings that parse but are not canonical: "01" gives 1,
  // printed "1", and "-0" gives 0, printed "0", so both are refused.
  return std::to_string(*out) == s;
}

// Children of a list, without resolver unless one is given.
template <bool kMove>
ArrayResult DecodeArray(ValueResolver* exec, uint64_t ref,
                        std::conditional_t<kMove, PrimitiveList, const PrimitiveList>& children, int depth) {
  ArrayResult out;
  // Checked before the depth, so an empty list is accepted even one level below the limit; only
  // actual children count as deeper nesting.
  if (children.empty()) return out;
  if (depth > kMaxValueDepth) {
    out.error = ValueTooDeep();
    return out;
  }
  out.list.reserve(children.size());
  for (auto& c : children) {
    // Only a type of exactly one byte is resolved. Without a resolver, a ref child goes through
    // Decode like the others and yields its ref number.
    if (exec != nullptr && c.type().size() == 1 && c.type()[0] == code::Ref) {
      ResolvedValue r = exec->resolveValue(c, ref);
      // Any of the three outcomes ends the list at once. `later` is set only when the resolver
      // gave neither value, awaited ref nor error, so a caller can tell "still being computed"
      // from a failure. The elements gathered so far are dropped, since a partial list must not be
      // taken for a result.
      if (r.awaited != 0 || r.error || !r.value) {
        out.list.clear();
        out.awaited = r.awaited;
        out.later = !r.value && r.awaited == 0 && !r.error;
        out.error = std::move(r.error);
        return out;
      }
      out.list.push_back(r.value->value);
      continue;
    }
    Decoded d = Decode<kMove>(c, depth);
    if (d.error) {
      out.list.clear();
      out.error = std::move(d.error);
      return out;
    }
    out.list.push_back(std::move(d.value));
  }
  return out;
}

// `whole` chooses what an entry holds: the full RawData with its type, as blocks need, or just the
// bare value. Entries are collected first and become a map only at the end, so an error on the way
// leaves `out.map` empty.
template <bool kMove>
MapResult DecodeMap(std::conditional_t<kMove, PrimitiveMap, const PrimitiveMap>& children, int depth, bool whole) {
  MapResult out;
  if (children.empty()) return out;
  if (depth > kMaxValueDepth) {
    out.error = ValueTooDeep();
    return out;
  }
  std::vector<ValueMap::Entry> entries;
  entries.reserve(children.size());
  for (auto& kv : children) {
    if (whole) {
      RawDataPtr d = DecodeToData<kMove>(kv.second, depth);
      if (d->Error) {
        out.error = d->Error;
        return out;
      }
      entries.emplace_back(kv.first, Value::Data(std::move(d)));
    } else {
      Decoded d = Decode<kMove>(kv.second, depth);
      if (d.error) {
        out.error = std::move(d.error);
        return out;
      }
      entries.emplace_back(kv.first, std::move(d.value));
    }
  }
  out.map = ValueMap(std::move(entries));
  return out;
}

// Decodes only the root of a dict tree; its children go through DecodeArray and DecodeMap and so
// follow the rules of Decode. The root accepts fewer types than a child does: a regex or time, for
// instance, is fine as a child but an error here.
template <bool kMove>
DictResult DecodeDict(Prim<kMove>& root, int depth) {
  DictResult out;
  if (depth > kMaxValueDepth) {
    out.error = ValueTooDeep();
    return out;
  }
  const std::string& t = root.type();
  const std::string& v = root.value();
  // Indexing an empty string yields a zero byte, which could pass for a type code, so 0xff is
  // switched on instead and an empty type ends in the default error.
  switch (t.empty() ? '\xff' : t[0]) {
    case code::Nil:
      return out;
    case code::Bool:
      out.node = Value::Bool(!v.empty() && v[0] != 0);
      return out;
    case code::Int: {
      // An empty payload is handed to bytes2int as it is, whereas Decode reads an empty int child
      // as 0.
      auto i = bytes2int(v);
      if (i.ok()) {
        out.node = Value::Int(*i);
      } else {
        out.error = i.error();
      }
      return out;
    }
    case code::Float: {
      auto f = Bytes2Float(v);
      if (f.ok()) {
        out.node = Value::Float(*f);
      } else {
        out.error = f.error();
      }
      return out;
    }
    case code::String:
      out.node = Value::Text(TakeValue<kMove>(root));
      return out;
    case code::Array: {
      ArrayResult a = DecodeArray<kMove>(nullptr, 0, ArrayOf<kMove>(root), depth + 1);
      if (a.error) {
        out.error = std::move(a.error);
      } else {
        out.node = Value::List(std::move(a.list));
      }
      return out;
    }
    case code::Map: {
      MapResult m = DecodeMap<kMove>(MapOf<kMove>(root), depth + 1, false);
      if (m.error) {
        out.error = std::move(m.error);
      } else {
        out.node = Value::Map(std::move(m.map));
      }
      return out;
    }
    default:
      out.error = multierr::New("unknown type to convert dict primitive back to raw data (" + HexBytes(t) + ")");
      return out;
  }
}

// Reads dict bytes straight into nodes, without a Primitive tree, for the
// shapes dicts are written in: nil, bool, int, float and text leaves, lists
// and text-keyed maps. Anything else (another type, a field or wire form
// the writer never makes, bytes protobuf would refuse, a leaf that does not
// decode, nesting near either limit) makes it give up, and the caller
// decodes through the parsed tree, whose results and error texts stay the
// reference; so it only has to be right where it does not give up.
class DictReader {
 public:
  // The root node of `bytes`, a dict value at `depth`; false: gave up.
  bool Root(std::string_view bytes, int depth, Value* out) {
    // Scan collects the root's own fields without building children; ListNode and MapNode later
    // walk the same bytes again for those. `out` is written only on success, so a caller that gets
    // false can start over with the parsed tree.
    Message m;
    if (depth > kMaxValueDepth || !Scan(bytes, 0, &m)) return false;
    switch (m.type.empty() ? '\xff' : m.type[0]) {
      case code::Nil:
      case code::Bool:
      case code::String:
      case code::Array:
        return Node(m, depth, 0, out);
      case code::Int:
      case code::Float:
        // Unlike a child, an empty int or float root is an error.
        return !m.value.empty() && Leaf(m, out);
      case code::Map:
        // A root map takes no int keys back, whatever its key type.
        return MapNode(m, depth, 0, out);
      default:
        return false;
    }
  }

 private:
  // One Primitive's own fields (the last of each, as protobuf keeps) and
  // its bytes, for the walk over its children.
  struct Message {
    // Views into the caller's bytes, not copies; the bytes must stay alive and unchanged for the
    // whole read.
    std::string_view type;
    std::string_view value;
    std::string_view bytes;
  };

  // Protobuf refuses deeper messages (a map value is two levels down).
  static constexpr int kMaxLevel = 2 * kMaxValueDepth;

  // The next length-delimited field of `in`: its one-byte tag and payload.
  // False at the end (`*tag` 0) or on anything else (`*tag` -1).
  static bool Next(std::string_view* in, int* tag, std::string_view* payload) {
    *tag = in->empty() ? 0 : -1;
    // The tag was set just above, so the caller's loop ends the same way in both cases and must
    // look at the tag afterwards: 0 means all bytes were used, -1 means something unsupported was
    // met.
    if (in->empty()) return false;
    const auto t = static_cast<uint8_t>((*in)[0]);
    // The low three bits are the wire type, where 2 is length-delimited, and the rest is the field
    // number. The range admits field numbers 1 to 15 in a one-byte tag. The bytes 0A 01 78 thus
    // give tag 10 (field 1), length 1 and payload "x".
    if ((t & 7) != 2 || t < 8 || t > 0x7f) return false;
    size_t i = 1;
    uint64_t len = 0;
    for (int shift = 0;; shift += 7) {
      // A length may take at most five bytes (shifts 0, 7, 14, 21 and 28); a longer one, or one
      // cut off by the end of the input, is refused.
      if (i >= in->size() || shift > 28) return false;
      const auto b = static_cast<uint8_t>((*in)[i++]);
      len |= static_cast<uint64_t>(b & 0x7f) << shift;
      if ((b & 0x80) == 0) break;
    }
    // Compared with what is left rather than by adding to `i`, so a huge length cannot wrap
    // around; `i` never exceeds the size here, so the subtraction cannot either.
    if (len > in->size() - i) return false;
    *tag = t;
    *payload = in->substr(i, static_cast<size_t>(len));
    in->remove_prefix(i + static_cast<size_t>(len));
    return true;
  }

  // Reads one message's direct fields. A repeated type or value overwrites the earlier one, while
  // child fields (3 for list elements, 4 for map entries) are only let through for the later walk.
  static bool Scan(std::string_view bytes, int level, Message* m) {
    if (level > kMaxLevel) return false;
    m->bytes = bytes;
    int tag = 0;
    std::string_view payload;
    while (Next(&bytes, &tag, &payload)) {
      if (tag == (1 << 3 | 2)) {
        // The type is a protobuf string, which must be valid UTF-8, while the value is raw bytes
        // and is not checked.
        if (!utf8::Valid(payload)) return false;
        m->type = payload;
      } else if (tag == (2 << 3 | 2)) {
        m->value = payload;
      } else if (tag != (3 << 3 | 2) && tag != (4 << 3 | 2)) {
        return false;
      }
    }
    return tag == 0;
  }

  // Callers pass only int or float messages, so whatever is not an int is read as a float. An
  // empty payload means zero, as in Decode; Root rules that case out before it calls.
  static bool Leaf(const Message& m, Value* out) {
    if (m.type[0] == code::Int) {
      if (m.value.empty()) {
        *out = Value::Int(0);
        return true;
      }
      auto i = bytes2int(m.value);
      if (!i.ok()) return false;
      *out = Value::Int(*i);
      return true;
    }
    if (m.value.empty()) {
      *out = Value::Float(0);
      return true;
    }
    auto f = Bytes2Float(m.value);
    if (!f.ok()) return false;
    *out = Value::Float(*f);
    return true;
  }

  // A child node at `depth`, as Decode takes it.
  bool Node(const Message& m, int depth, int level, Value* out) {
    // Both cases are errors in Decode. Giving up here lets the tree path produce the error text
    // instead of repeating it.
    if (m.type.empty() || depth > kMaxValueDepth) return false;
    switch (m.type[0]) {
      case code::Nil:
      // Both types give null, matching the null value that Decode leaves for a list or map element
      // of either type.
      case code::Unset:
        *out = Value();
        return true;
      case code::Bool:
        *out = Value::Bool(!m.value.empty() && m.value[0] != 0);
        return true;
      case code::Int:
      case code::Float:
        return Leaf(m, out);
      case code::String:
        *out = Value::Text(std::string(m.value));
        return true;
      case code::Array:
        return ListNode(m, depth, level, out);
      case code::Map:
        // Int keys would be turned back into an int-keyed map.
        if (m.type.size() >= 2 && m.type[1] == code::Int) return false;
        return MapNode(m, depth, level, out);
      default:
        return false;
    }
  }

  // Walks the message's bytes a second time and decodes the field 3 payloads in order. `depth`
  // counts value nesting as Decode does, while `level` counts protobuf messages; a list element
  // adds one to each.
  bool ListNode(const Message& m, int depth, int level, Value* out) {
    ValueList list;
    std::string_view rest = m.bytes;
    int tag = 0;
    std::string_view payload;
    while (Next(&rest, &tag, &payload)) {
      if (tag != (3 << 3 | 2)) continue;
      Message child;
      if (!Scan(payload, level + 1, &child)) return false;
      Value v;
      if (!Node(child, depth + 1, level + 1, &v)) return false;
      list.push_back(std::move(v));
    }
    *out = Value::List(std::move(list));
    return true;
  }

  // Like ListNode, but for field 4. An entry is a small message of its own with the key in field 1
  // and the value in field 2, so a map value adds one to `depth` but two to `level`.
  bool MapNode(const Message& m, int depth, int level, Value* out) {
    std::vector<ValueMap::Entry> entries;
    std::string_view rest = m.bytes;
    int tag = 0;
    std::string_view entry;
    while (Next(&rest, &tag, &entry)) {
      if (tag != (4 << 3 | 2)) continue;
      if (level + 1 > kMaxLevel) return false;
      std::string_view key, value;
      bool has_value = false;
      int etag = 0;
      std::string_view payload;
      while (Next(&entry, &etag, &payload)) {
        if (etag == (1 << 3 | 2)) {
          if (!utf8::Valid(payload)) return false;
          key = payload;
        } else if (etag == (2 << 3 | 2)) {
          value = payload;
          has_value = true;
        } else {
          return false;
        }
      }
      // An entry that did not end cleanly, or has no value field, is left to the tree path. A
      // missing key is accepted and stays "", the protobuf default.
      if (etag != 0 || !has_value) return false;
      Message child;
      if (!Scan(value, level + 2, &child)) return false;
      Value v;
      if (!Node(child, depth + 1, level + 2, &v)) return false;
      // The key is copied out of the input here, so the finished map does not depend on the dict
      // bytes.
      entries.emplace_back(std::string(key), std::move(v));
    }
    *out = Value::Map(ValueMap(std::move(entries)));
    return true;
  }
};

// Dict bytes are parsed with room for the nesting that kMaxValueDepth
// allows (a map level takes two message levels: the entry and the value).
bool ParseDictBytes(const std::string& bytes, Primitive* tree) {
  google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(bytes.data()),
                                            static_cast<int>(bytes.size()));
  // 100 nested maps take 200 message levels, so the limit becomes 208. Protobuf's default of 100
  // would already refuse dicts at about half the permitted depth.
  in.SetRecursionLimit(2 * kMaxValueDepth + 8);
  // The second check also requires that parsing stopped at the end of the bytes and not at a stray
  // end marker within them.
  return tree->ParseFromCodedStream(&in) && in.ConsumedEntireMessage();
}

// Central switch on the first type byte. Problems come back in `error` and never end the call.
// `depth` is that of `p` itself, 0 at the top, and containers pass depth + 1 to their children.
// Scalars with an empty payload mostly return Own with a zero value, keeping the type bytes as
// they came.
template <bool kMove>
Decoded Decode(Prim<kMove>& p, int depth) {
  const std::string& t = p.type();
  if (t.empty()) return Decoded::NoType(multierr::New(kNoType));
  if (depth > kMaxValueDepth) return Decoded::Own({}, ValueTooDeep());
  const std::string& v = p.value();
  switch (t[0]) {
    case code::Unset:
      return Decoded::Shared(UnsetData());
    case code::Nil:
      return Decoded::Shared(NilData());
    case code::Bool:
      if (v.empty()) return Decoded::Own(Value::Bool(false));
      // Only the first payload byte counts. Passing types::Bool() itself is what lets Finish hand
      // out the shared true and false results.
      return Decoded::Fixed(types::Bool(), Value::Bool(v[0] != 0));
    case code::Int: {
      if (v.empty()) return Decoded::Own(Value::Int(0));
      auto i = bytes2int(v);
      if (!i.ok()) return Decoded::Fixed(types::Int(), {}, i.error());
      return Decoded::Fixed(types::Int(), Value::Int(*i));
    }
    case code::Float: {
      if (v.empty()) return Decoded::Own(Value::Float(0));
      auto f = Bytes2Float(v);
      if (!f.ok()) return Decoded::Fixed(types::Float(), {}, f.error());
      return Decoded::Fixed(types::Float(), Value::Float(*f));
    }
    case code::String:
      return Decoded::Fixed(types::String(), Value::Text(TakeValue<kMove>(p)));
    case code::Regex:
      return Decoded::Fixed(types::Regex(), Value::Text(TakeValue<kMove>(p)));
    case code::Version:
      return Decoded::Fixed(types::Version(), Value::Text(TakeValue<kMove>(p)));
    case code::Time: {
      // An empty payload is the Unix epoch in the local zone, not a null value.
      if (v.empty()) return Decoded::Own(Value::Time(timex_::Time::FromUnix(0, 0, timex_::Zone::Local())));
      auto tm = bytes2time(v);
      if (!tm.ok()) return Decoded::Fixed(types::Time(), {}, tm.error());
      return Decoded::Fixed(types::Time(), Value::Time(std::move(*tm)));
    }
    case code::Dict: {
      // An empty dict payload is a null node without error; passed on to the parser it would
      // become a primitive without type, which DecodeDict reports as unknown.
      if (v.empty()) return Decoded::Fixed(types::Dict());
      Value node;
      if (DictReader().Root(v, depth, &node)) return Decoded::Fixed(types::Dict(), std::move(node));
      // The arena frees the whole tree at once when this case ends. The tree is private to this
      // call, so its texts can be moved out even when `p` itself is const.
      google::protobuf::Arena arena;
      auto* tree = google::protobuf::Arena::CreateMessage<Primitive>(&arena);
      if (!ParseDictBytes(v, tree)) {
        return Decoded::Fixed(types::Dict(), {},
                              multierr::New("cannot parse dict value: its bytes are not a valid Primitive message"));
      }
      DictResult d = DecodeDict<true>(*tree, depth);
      return Decoded::Fixed(types::Dict(), std::move(d.node), std::move(d.error));
    }
    case code::Score:
      return Decoded::Fixed(types::Score(), Value::Bytes(TakeValue<kMove>(p)));
    case code::Block: {
      // Block entries keep their whole RawData, so each one's own type survives; list and map
      // elements keep only their value.
      MapResult m = DecodeMap<kMove>(MapOf<kMove>(p), depth + 1, true);
      if (m.error) return Decoded::Own({}, std::move(m.error));
      return Decoded::Own(Value::Map(std::move(m.map)));
    }
    case code::Empty:
      return Decoded::Own();
    case code::IP: {
      auto ip = UnmarshalIP(v);
      if (!ip.ok()) return Decoded::Fixed(types::IP(), {}, ip.error());
      // An address without bytes becomes the shared nil result, so its type turns into nil as
      // well.
      if (ip->bytes().empty()) return Decoded::Shared(NilData());
      return Decoded::Fixed(types::IP(), Value::IP(std::move(*ip)));
    }
    case code::Array: {
      ArrayResult a = DecodeArray<kMove>(nullptr, 0, ArrayOf<kMove>(p), depth + 1);
      if (a.error) return Decoded::Own({}, std::move(a.error));
      return Decoded::Own(Value::List(std::move(a.list)));
    }
    case code::Map: {
      MapResult m = DecodeMap<kMove>(MapOf<kMove>(p), depth + 1, false);
      if (m.error) return Decoded::Own({}, std::move(m.error));
      // Int keys travel as decimal texts; when every key is one, the map
      // gets its int-keyed form back, so it encodes again as it came.
      if (t.size() >= 2 && t[1] == code::Int) {
        // One key that is not canonical keeps the whole map text-keyed: "1" and "-2" give an
        // int-keyed map, "1" and "01" do not, since both would become the key 1. Values are copied
        // rather than moved because the fallback below still needs `m.map` intact.
        std::vector<IntValueMap::Entry> entries;
        entries.reserve(m.map.size());
        bool all = true;
        for (const auto& [k, e] : m.map) {
          int64_t n;
          if (!CanonicalInt(k, &n)) {
            all = false;
            break;
          }
          entries.emplace_back(n, e);
        }
        if (all) return Decoded::Own(Value::IntMap(IntValueMap(std::move(entries))));
      }
      return Decoded::Own(Value::Map(std::move(m.map)));
    }
    case code::Resource: {
      // What follows the type's first byte is the resource's name, and the payload is its id. `t`
      // is still intact here, as only Finish moves the type.
      auto r = std::make_shared<const MockResource>(t.substr(1), TakeValue<kMove>(p));
      return Decoded::Own(Value::Resource(std::move(r)));
    }
    case code::Ref:
    case code::Function: {
      auto n = bytes2int(v);
      if (!n.ok()) return Decoded::Own({}, n.error());
      return Decoded::Own(RefValue(*n));
    }
    case code::Range:
      return Decoded::Fixed(types::Range(), Value::Bytes(TakeValue<kMove>(p)));
    default:
      return Decoded::NoType(
          multierr::New("cannot convert primitive to value for primitive type " + Type(t).SafeLabel()));
  }
}

RawDataPtr DecodeTop(const Primitive& p) { return DecodeToData<false>(p, 0); }

}  // namespace

// Each supported code byte gets the same function, since Decode switches on the type itself; the
// table only tells which codes have a decoder, and the others stay null. It is built once on first
// use and never deleted, so it remains usable while other statics are destroyed at exit.
const std::array<PrimitiveConverter, 256>& PrimitiveConverters() {
  static const auto* t = [] {
    auto* a = new std::array<PrimitiveConverter, 256>{};
    for (char c : {code::Unset, code::Nil,   code::Ref,  code::Bool,     code::Int,      code::Float, code::String,
                   code::Regex, code::Time,  code::Dict, code::Score,    code::Block,    code::Empty, code::Version,
                   code::IP,    code::Array, code::Map,  code::Resource, code::Function, code::Range}) {
      (*a)[static_cast<uint8_t>(c)] = DecodeTop;
    }
    return a;
  }();
  return *t;
}

RawDataPtr PrimitiveRawData(const Primitive* p) {
  if (p == nullptr) return NewRawData(Type(), {}, multierr::New(kNoType));
  return DecodeToData<false>(*p, 0);
}
RawDataPtr PrimitiveRawData(const Primitive& p) { return DecodeToData<false>(p, 0); }
// Consumes `p`: its type and payloads may have been moved out, so the caller must not rely on its
// contents afterwards.
RawDataPtr PrimitiveRawData(Primitive&& p) { return DecodeToData<true>(p, 0); }

ArrayResult primitive2array(ValueResolver* exec, uint64_t ref, const PrimitiveList& children) {
  // Starts at depth 1, as if the children hung from a list at depth 0, so the nesting limit falls
  // at the same place as when the list is decoded as a whole.
  return DecodeArray<false>(exec, ref, children, 1);
}

MapResult primitive2mapV2(const PrimitiveMap& children) { return DecodeMap<false>(children, 1, false); }

MapResult primitive2rawdataMapV2(const PrimitiveMap& children) { return DecodeMap<false>(children, 1, true); }

DictResult primitive2dictV2(const Primitive& root) { return DecodeDict<false>(root, 0); }

// ---- results ---------------------------------------------------------------

RawDataPtr ResultRawData(const vindlux::llx::Result* r) {
  if (r == nullptr) return nullptr;
  multierr::Error err;
  if (!r->error().empty()) err = multierr::New(r->error());
  if (!r->has_data()) return NewRawData(Type(), {}, std::move(err));
  const std::string& t = r->data().type();
  // An empty type is caught here because Decode would report it as an error, whereas for a result
  // it just means null. A new object is made so that it can carry the result's error.
  if (t.empty() || (t.size() == 1 && t[0] == code::Nil)) return NewRawData(types::Nil(), {}, std::move(err));
  RawDataPtr d = DecodeToData<false>(r->data(), 0);
  // With an error text present, the code below keeps the decoded type and value but replaces the
  // decoder's own error with the result's.
  if (!err) return d;
  // Shared statics are never changed: the error goes on a copy. Other
  // decoded values are fresh, but copying them is as cheap (payloads are
  // shared) and keeps RawDataPtr const all the way.
  return NewRawData(d->Type, d->value, std::move(err));
}

std::optional<RawResult> RawResultV2(const vindlux::llx::Result* r) {
  if (r == nullptr) return std::nullopt;
  return RawResult{ResultRawData(r), r->code_id(), 0};
}

}  // namespace llx
