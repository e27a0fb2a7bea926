// The native value: what a RawData holds in memory.
//
// A Value is a small tagged value (24 bytes). Scalars (bool, the integer
// widths, double) live inline; everything else is a shared, immutable
// payload behind a reference count, so copying a Value never copies a
// payload. Once built, a Value and everything it reaches are never changed;
// they may be read from any number of threads at once.
//
// Every Value also knows how many values it is made of as written out
// (`written_nodes`): a list, map or nested RawData counts itself and, for
// every place a value appears in it, that value's own count. Values share
// what they hold, so a list that holds the list before it twice, built a
// few dozen times over, stays small in memory while its written-out form,
// and the work of anything that walks it, doubles each time. The count is
// summed from the elements' counts when a list, map or RawData is wrapped,
// so asking for it never walks anything. So are, kept the same way, how
// deep it nests (`depth`: a bound on it keeps every walk's recursion
// short) and the bytes of the texts in it (`text_bytes`, as written out,
// and `longest_text`, the largest single one): a list keeps them in a
// header beside its elements, a map in the map itself.
//
// Kinds and what they serve:
//   None       no value (null, unset, empty; distinct from false, 0 and "")
//   Bool       bool
//   Int        signed 64-bit: int
//   Int32      signed 32-bit: a ref decoded from the wire whose block is 0
//   Uint       unsigned 64-bit: refs and function refs
//   Float      double
//   Text       shared text: string, regex, version, stringslice
//   Bytes      shared byte list: score and range bytes (kept apart from text
//              because the JSON output and kind names tell them apart)
//   Time       shared instant, or a reference to no instant (null)
//   List       shared vector of Values: arrays
//   Map        shared text-keyed map, sorted by key bytes: string-keyed maps,
//              blocks (entries of kind Data), dict maps
//   IntMap     shared map keyed by int64, sorted: int-keyed maps
//   Data       a nested RawData: block entries and values of type any
//   IP         shared RawIP
//   Resource   shared object with YxlID and YxlName
//
// Dict payloads use the same Value: None, Bool, Int (or Int32), Float, Text,
// List and Map nodes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "llx/ip.h"
#include "llx/meter.h"
#include "types/type_equal.h"
#include "types/types.h"
#include "utils/timex/time.h"

namespace llx {

struct RawData;
using RawDataPtr = std::shared_ptr<const RawData>;
using TimePtr = std::shared_ptr<const timex_::Time>;

// The value model's resource interface: the native value of a resource type.
class Resource {
 public:
  virtual ~Resource() = default;
  // The resource's id.
  virtual std::string YxlID() const = 0;
  // The name of the resource's type. Borrowed: every call on a resource
  // looks its type up by this name, so it is never copied for that.
  virtual const std::string& YxlName() const = 0;
};
using ResourcePtr = std::shared_ptr<const Resource>;

// The plain resource that decoding a resource primitive builds.
class MockResource final : public Resource {
 public:
  MockResource(std::string name, std::string id) : Name(std::move(name)), ID(std::move(id)) {}
  std::string YxlID() const override { return ID; }
  const std::string& YxlName() const override { return Name; }

  std::string Name;
  std::string ID;
};

class Value;
class ValueMap;
class IntValueMap;
using ValueList = std::vector<Value>;

// The texts (and byte lists) a value holds: their bytes as written out (a
// text held twice counts twice), stopping at UINT64_MAX, and the largest
// single one.
struct TextSizes {
  uint64_t bytes = 0;
  uint64_t longest = 0;
};

// The bytes a text's characters take outside its string. A short text
// lives inside the string and takes none.
inline uint64_t OwnTextBytes(size_t capacity) { return capacity < sizeof(std::string) / 2 ? 0 : capacity + 1; }
// The memory a new text of `size` bytes takes besides its Value, counted
// the same way as Value::Text counts it (see meter.h). A text of zero or
// one byte takes nothing, because the process keeps those texts itself.
// Any other text takes its shared payload and its own bytes.
//
// A builtin that cuts a text into many parts asks the executor about each
// part before making it, so this function is inline.
inline uint64_t NewTextBytes(size_t size) { return size <= 1 ? 0 : meter::kPayloadBytes + OwnTextBytes(size); }

class Value {
 public:
  enum class Kind : uint8_t {
    None,
    Bool,
    Int,
    Int32,
    Uint,
    Float,
    Text,
    Bytes,
    Time,
    List,
    Map,
    IntMap,
    Data,
    IP,
    Resource,
  };

  // No value.
  Value() noexcept : kind_(Kind::None), i_(0) {}
  Value(const Value& o) noexcept;
  Value(Value&& o) noexcept;
  Value& operator=(const Value& o) noexcept;
  Value& operator=(Value&& o) noexcept;
  ~Value();

  static Value Bool(bool b);
  static Value Int(int64_t i);
  static Value Int32(int32_t i);
  static Value Uint(uint64_t u);
  static Value Float(double f);
  static Value Text(std::string s);
  static Value Text(std::shared_ptr<const std::string> s);  // null gives None
  static Value Bytes(std::string b);
  static Value Bytes(std::shared_ptr<const std::string> b);  // null gives None
  // A time value; a null pointer is a reference to no instant (still kind
  // Time, unlike None).
  static Value Time(timex_::Time t);
  static Value Time(TimePtr t);
  static Value List(ValueList l);
  static Value Map(ValueMap m);
  static Value Map(std::shared_ptr<const ValueMap> m);  // null gives None
  static Value IntMap(IntValueMap m);
  static Value IntMap(std::shared_ptr<const IntValueMap> m);  // null gives None
  static Value Data(RawDataPtr d);                            // null gives None
  static Value IP(RawIP ip);
  static Value IP(std::shared_ptr<const RawIP> ip);  // null gives None
  static Value Resource(ResourcePtr r);              // null gives None

  Kind kind() const { return kind_; }
  bool is_none() const { return kind_ == Kind::None; }
  // How many values this one is made of as written out: 1 for a scalar or
  // none, 1 + the elements' counts for a list, map or RawData; it stops
  // growing at kNodesSaturated.
  uint32_t written_nodes() const { return nodes_; }
  static constexpr uint32_t kNodesSaturated = UINT32_MAX;
  // How many levels deep it nests: 0 for a scalar, a text or none, 1 + the
  // deepest element's for a list, map or RawData (1 when empty); it stops
  // growing at kDepthSaturated.
  uint32_t depth() const { return depth_; }
  static constexpr uint32_t kDepthSaturated = UINT16_MAX;
  // The bytes of the texts and byte lists in it, as written out, and the
  // largest single one (a text's own size for a text).
  TextSizes text_sizes() const;
  uint64_t text_bytes() const { return text_sizes().bytes; }
  uint64_t longest_text() const { return text_sizes().longest; }
  bool is(Kind k) const { return kind_ == k; }

  // Checked reads: a pointer to the payload, or nullptr when the value is of
  // another kind. if_time is also nullptr for a reference to no instant.
  const bool* if_bool() const { return kind_ == Kind::Bool ? &b_ : nullptr; }
  const int64_t* if_int() const { return kind_ == Kind::Int ? &i_ : nullptr; }
  const int32_t* if_int32() const { return kind_ == Kind::Int32 ? &i32_ : nullptr; }
  const uint64_t* if_uint() const { return kind_ == Kind::Uint ? &u_ : nullptr; }
  const double* if_float() const { return kind_ == Kind::Float ? &f_ : nullptr; }
  const std::string* if_text() const { return Get<std::string>(Kind::Text); }
  const std::string* if_bytes() const { return Get<std::string>(Kind::Bytes); }
  const timex_::Time* if_time() const { return Get<timex_::Time>(Kind::Time); }
  const ValueList* if_list() const { return kind_ == Kind::List ? &Listed()->list : nullptr; }
  const ValueMap* if_map() const { return Get<ValueMap>(Kind::Map); }
  const IntValueMap* if_int_map() const { return Get<IntValueMap>(Kind::IntMap); }
  const RawData* if_data() const { return Get<RawData>(Kind::Data); }
  const RawIP* if_ip() const { return Get<RawIP>(Kind::IP); }
  const class Resource* if_resource() const { return Get<class Resource>(Kind::Resource); }

  // Reads for values whose kind the caller has established; a value of
  // another kind is a broken invariant and aborts.
  bool as_bool() const { return *Need(if_bool(), Kind::Bool); }
  int64_t as_int() const { return *Need(if_int(), Kind::Int); }
  int32_t as_int32() const { return *Need(if_int32(), Kind::Int32); }
  uint64_t as_uint() const { return *Need(if_uint(), Kind::Uint); }
  double as_float() const { return *Need(if_float(), Kind::Float); }
  const std::string& as_text() const { return *Need(if_text(), Kind::Text); }
  const std::string& as_bytes() const { return *Need(if_bytes(), Kind::Bytes); }
  const ValueList& as_list() const { return *Need(if_list(), Kind::List); }
  const ValueMap& as_map() const { return *Need(if_map(), Kind::Map); }
  const IntValueMap& as_int_map() const { return *Need(if_int_map(), Kind::IntMap); }
  const RawData& as_data() const { return *Need(if_data(), Kind::Data); }
  const RawIP& as_ip() const { return *Need(if_ip(), Kind::IP); }
  const class Resource& as_resource() const { return *Need(if_resource(), Kind::Resource); }

  // The shared payloads themselves (null when the value is of another kind,
  // or for a time, refers to no instant).
  TimePtr time_ptr() const { return Share<timex_::Time>(Kind::Time); }
  std::shared_ptr<const ValueList> list_ptr() const {
    return kind_ == Kind::List ? std::shared_ptr<const ValueList>(p_, &Listed()->list) : nullptr;
  }
  std::shared_ptr<const ValueMap> map_ptr() const { return Share<ValueMap>(Kind::Map); }
  RawDataPtr data_ptr() const { return Share<RawData>(Kind::Data); }
  ResourcePtr resource_ptr() const { return Share<class Resource>(Kind::Resource); }

  // Text of a text value or bytes of a bytes value, as a view.
  std::optional<std::string_view> text_or_bytes() const;

  // What making this value's own payload counted as held (meter.h), its
  // elements' payloads not included, when this value alone holds it: a
  // payload that others share is not let go with it. 0 for a scalar.
  uint64_t made_bytes() const;

  // The name of the native kind, as error texts show it ("int64",
  // "string", "[]any", ...).
  std::string_view KindName() const;

 private:
  template <class T>
  const T* Get(Kind k) const {
    return kind_ == k ? static_cast<const T*>(p_.get()) : nullptr;
  }
  template <class T>
  std::shared_ptr<const T> Share(Kind k) const {
    return kind_ == k ? std::static_pointer_cast<const T>(p_) : nullptr;
  }
  template <class T>
  const T* Need(const T* p, Kind k) const {
    if (p == nullptr) WrongKind(k);
    return p;
  }
  [[noreturn]] void WrongKind(Kind wanted) const;

  // A list's payload: its elements, and the sizes of the texts in them,
  // summed when it was wrapped.
  struct ListPayload {
    ValueList list;
    TextSizes texts;
  };
  const ListPayload* Listed() const { return static_cast<const ListPayload*>(p_.get()); }

  static Value Shared(Kind k, std::shared_ptr<const void> p, uint32_t nodes = 1, uint32_t depth = 0);
  bool HasPtr() const { return kind_ >= Kind::Text; }

  // Lets go of the payload. A value more than kShallowDepth deep, whose
  // payload this is the last handle of, lets go of its levels one after
  // another instead of inside each other, so that releasing a deep value
  // takes no more stack than a shallow one.
  void Drop() noexcept {
    if (depth_ > kShallowDepth) {
      DropDeep();
    } else {
      p_.~shared_ptr();
    }
  }
  void DropDeep() noexcept;
  // Copies of the elements more than kShallowDepth deep, into `out`.
  void HoldDeepElements(std::vector<Value>& out) const;
  static constexpr uint16_t kShallowDepth = 32;

  Kind kind_;
  // Kept in the handle, beside the kind, where the union's alignment leaves
  // room: copying a Value copies them, and nothing is added to the
  // payloads.
  uint16_t depth_ = 0;
  uint32_t nodes_ = 1;
  union {
    bool b_;
    int64_t i_;
    int32_t i32_;
    uint64_t u_;
    double f_;
    std::shared_ptr<const void> p_;
  };
};

// The name of a native kind (see Value::KindName).
std::string_view KindName(Value::Kind k);

// What the two kinds of map share: entries sorted ascending by key, keys
// unique, immutable once built.
template <class Key>
class SortedMap {
 public:
  using Entry = std::pair<Key, Value>;

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  const std::vector<Entry>& entries() const { return entries_; }

  // What a Value of this map is made of, as Value tells it: counted once,
  // when the map is built (it never changes), so that wrapping a shared
  // map costs nothing. Keys are not texts of the value.
  uint32_t written_nodes() const { return nodes_; }
  uint32_t depth() const { return depth_; }
  const TextSizes& texts() const { return texts_; }

 protected:
  SortedMap() = default;
  // Sorts the entries; of entries with the same key the last one stays.
  explicit SortedMap(std::vector<Entry> entries);

  void Count();

  std::vector<Entry> entries_;
  uint32_t nodes_ = 1;
  uint32_t depth_ = 1;
  TextSizes texts_;
};

// Both are built in value.cc.
extern template class SortedMap<std::string>;
extern template class SortedMap<int64_t>;

// A text-keyed map of Values, sorted ascending by the keys' bytes.
class ValueMap : public SortedMap<std::string> {
 public:
  ValueMap() = default;
  // Sorts the entries; of entries with the same key the last one stays.
  explicit ValueMap(std::vector<Entry> entries) : SortedMap(std::move(entries)) {}
  // Entries already strictly ascending by key (checked; a violation is a
  // broken invariant and aborts).
  static ValueMap FromSorted(std::vector<Entry> entries);

  // The value under `key`, or nullptr.
  const Value* Find(std::string_view key) const;
};

// A map keyed by signed 64-bit integers, sorted ascending.
class IntValueMap : public SortedMap<int64_t> {
 public:
  IntValueMap() = default;
  // Sorts the entries; of entries with the same key the last one stays.
  explicit IntValueMap(std::vector<Entry> entries) : SortedMap(std::move(entries)) {}

  const Value* Find(int64_t key) const;
};

// How the shared equality table reads Values. The scalar reads are inline:
// every operator row reads its operands through them, and an out-of-line
// optional comes back through the stack, where reading it whole after its
// flag was written alone stalls the load.
struct ValueAccess {
  using Value = llx::Value;
  static std::optional<bool> Bool(const Value& v) {
    if (auto* b = v.if_bool()) return *b;
    return std::nullopt;
  }
  static std::optional<int64_t> Int(const Value& v) {
    if (auto* i = v.if_int()) return *i;
    if (auto* i = v.if_int32()) return *i;
    return std::nullopt;
  }
  static std::optional<double> Float(const Value& v) {
    if (auto* f = v.if_float()) return *f;
    return std::nullopt;
  }
  static std::optional<std::string_view> Text(const Value& v) {
    if (auto* s = v.if_text()) return std::string_view(*s);
    return std::nullopt;
  }
  static std::optional<types::TimeOperand> Time(const Value& v);
  static std::optional<std::string_view> ScoreBytes(const Value& v) {
    if (auto* s = v.if_bytes()) return std::string_view(*s);
    return std::nullopt;
  }
};

// The per-type equality table over Values.
using EqualFn = types::EqualFn<ValueAccess>;
const std::unordered_map<types::Type, EqualFn>& TypeEqual();

}  // namespace llx
