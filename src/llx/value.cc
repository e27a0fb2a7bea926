#include "llx/value.h"

#include <algorithm>
#include <new>

#include "llx/rawdata.h"
#include "utils/multierr/abort.h"

namespace llx {

static_assert(sizeof(Value) <= 24, "Value is meant to stay compact");

Value::Value(const Value& o) noexcept : kind_(o.kind_), marks_(o.marks_), nodes_(o.nodes_) {
  if (o.has_ptr()) {
    new (&p_) std::shared_ptr<const void>(o.p_);
  } else {
    u_ = o.u_;
  }
}

Value::Value(Value&& o) noexcept : kind_(o.kind_), marks_(o.marks_), nodes_(o.nodes_) {
  if (o.has_ptr()) {
    new (&p_) std::shared_ptr<const void>(std::move(o.p_));
    o.p_.~shared_ptr();
    o.kind_ = Kind::None;
    o.marks_ = 0;
    o.nodes_ = 1;
    o.i_ = 0;
  } else {
    u_ = o.u_;
  }
}

Value& Value::operator=(const Value& o) noexcept {
  if (this != &o) {
    Value tmp(o);
    *this = std::move(tmp);
  }
  return *this;
}

Value& Value::operator=(Value&& o) noexcept {
  if (this == &o) return *this;
  if (has_ptr()) p_.~shared_ptr();
  kind_ = o.kind_;
  marks_ = o.marks_;
  nodes_ = o.nodes_;
  if (o.has_ptr()) {
    new (&p_) std::shared_ptr<const void>(std::move(o.p_));
    o.p_.~shared_ptr();
    o.kind_ = Kind::None;
    o.marks_ = 0;
    o.nodes_ = 1;
    o.i_ = 0;
  } else {
    u_ = o.u_;
  }
  return *this;
}

Value::~Value() {
  if (has_ptr()) p_.~shared_ptr();
}

Value Value::Bool(bool b) {
  Value v;
  v.kind_ = Kind::Bool;
  v.b_ = b;
  return v;
}

Value Value::Int(int64_t i) {
  Value v;
  v.kind_ = Kind::Int;
  v.i_ = i;
  return v;
}

Value Value::Int32(int32_t i) {
  Value v;
  v.kind_ = Kind::Int32;
  v.i_ = 0;
  v.i32_ = i;
  return v;
}

Value Value::Uint(uint64_t u) {
  Value v;
  v.kind_ = Kind::Uint;
  v.u_ = u;
  return v;
}

Value Value::Float(double f) {
  Value v;
  v.kind_ = Kind::Float;
  v.f_ = f;
  return v;
}

Value Value::Shared(Kind k, std::shared_ptr<const void> p, uint32_t nodes, uint8_t marks) {
  Value v;
  v.kind_ = k;
  v.marks_ = marks;
  v.nodes_ = nodes;
  new (&v.p_) std::shared_ptr<const void>(std::move(p));
  return v;
}

namespace {

// 1 + the counts of `values`, stopping at the saturated count. The sum runs
// in 64 bits and is clamped once per element, which keeps the loop free of
// branches.
//
// Also whether any of them holds a given value, in the same pass.
struct Counted {
  uint32_t nodes;
  bool holds_given;
};
template <class Range, class Get>
Counted NodesOf(const Range& values, const Get& get) {
  constexpr uint64_t kCap = Value::kNodesSaturated;
  uint64_t sum = 1;
  bool holds = false;
  for (const auto& e : values) {
    const Value& v = get(e);
    sum = std::min<uint64_t>(sum + v.written_nodes(), kCap);
    holds |= v.holds_given();
  }
  return {static_cast<uint32_t>(sum), holds};
}
Counted ListNodes(const ValueList& l) {
  return NodesOf(l, [](const Value& e) -> const Value& { return e; });
}
template <class M>
Counted MapNodes(const M& m) {
  return NodesOf(m, [](const auto& e) -> const Value& { return e.second; });
}

uint8_t Holds(const Counted& c) { return c.holds_given ? Value::kHoldsGivenMark : 0; }

}  // namespace

Value Value::Text(std::string s) {
  return Shared(Kind::Text, std::make_shared<const std::string>(std::move(s)));
}
Value Value::Text(std::shared_ptr<const std::string> s) {
  return s ? Shared(Kind::Text, std::move(s)) : Value();
}
Value Value::Bytes(std::string b) {
  return Shared(Kind::Bytes, std::make_shared<const std::string>(std::move(b)));
}
Value Value::Bytes(std::shared_ptr<const std::string> b) {
  return b ? Shared(Kind::Bytes, std::move(b)) : Value();
}
Value Value::Time(timex_::Time t) {
  return Shared(Kind::Time, std::make_shared<const timex_::Time>(std::move(t)));
}
Value Value::Time(TimePtr t) { return Shared(Kind::Time, std::move(t)); }
Value Value::List(ValueList l) {
  Counted c = ListNodes(l);
  return Shared(Kind::List, std::make_shared<const ValueList>(std::move(l)), c.nodes, Holds(c));
}
Value Value::List(std::shared_ptr<const ValueList> l) {
  if (!l) return Value();
  Counted c = ListNodes(*l);
  return Shared(Kind::List, std::move(l), c.nodes, Holds(c));
}
Value Value::Map(ValueMap m) {
  Counted c = MapNodes(m);
  return Shared(Kind::Map, std::make_shared<const ValueMap>(std::move(m)), c.nodes, Holds(c));
}
Value Value::Map(std::shared_ptr<const ValueMap> m) {
  if (!m) return Value();
  Counted c = MapNodes(*m);
  return Shared(Kind::Map, std::move(m), c.nodes, Holds(c));
}
Value Value::IntMap(IntValueMap m) {
  Counted c = MapNodes(m);
  return Shared(Kind::IntMap, std::make_shared<const IntValueMap>(std::move(m)), c.nodes, Holds(c));
}
Value Value::IntMap(std::shared_ptr<const IntValueMap> m) {
  if (!m) return Value();
  Counted c = MapNodes(*m);
  return Shared(Kind::IntMap, std::move(m), c.nodes, Holds(c));
}
Value Value::Data(RawDataPtr d) {
  if (!d) return Value();
  uint32_t nodes = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{1} + d->value.written_nodes(), kNodesSaturated));
  uint8_t marks = d->value.holds_given() ? kHoldsGivenMark : 0;
  return Shared(Kind::Data, std::move(d), nodes, marks);
}

Value Value::AsGiven() const& {
  Value v(*this);
  v.marks_ |= kGivenMark;
  return v;
}
Value Value::AsGiven() && {
  marks_ |= kGivenMark;
  return std::move(*this);
}

uint64_t OwnNodes(const Value& v, uint64_t cap, int depth) {
  if (v.given()) return 0;
  // Below `depth`, what a value holds counts as its own: never less than it
  // built, and the walk stays shallow however deep the value.
  if (!v.holds_given() || depth <= 0) return v.written_nodes();
  uint64_t n = 1;
  // Adds one element's count; false once past the cap.
  auto add = [&](const Value& e) {
    n += OwnNodes(e, cap > n ? cap - n : 0, depth - 1);
    return n <= cap;
  };
  if (const ValueList* l = v.if_list()) {
    for (const Value& e : *l) {
      if (!add(e)) break;
    }
  } else if (const ValueMap* m = v.if_map()) {
    for (const auto& entry : *m) {
      if (!add(entry.second)) break;
    }
  } else if (const IntValueMap* im = v.if_int_map()) {
    for (const auto& entry : *im) {
      if (!add(entry.second)) break;
    }
  } else if (const RawData* d = v.if_data()) {
    add(d->value);
  }
  return n;
}
Value Value::IP(RawIP ip) { return Shared(Kind::IP, std::make_shared<const RawIP>(std::move(ip))); }
Value Value::IP(std::shared_ptr<const RawIP> ip) {
  return ip ? Shared(Kind::IP, std::move(ip)) : Value();
}
Value Value::Resource(ResourcePtr r) { return r ? Shared(Kind::Resource, std::move(r)) : Value(); }

std::optional<std::string_view> Value::text_or_bytes() const {
  if (kind_ == Kind::Text || kind_ == Kind::Bytes) return *static_cast<const std::string*>(p_.get());
  return std::nullopt;
}

std::string_view KindName(Value::Kind k) {
  switch (k) {
    case Value::Kind::None:
      return "<nil>";
    case Value::Kind::Bool:
      return "bool";
    case Value::Kind::Int:
      return "int64";
    case Value::Kind::Int32:
      return "int32";
    case Value::Kind::Uint:
      return "uint64";
    case Value::Kind::Float:
      return "float64";
    case Value::Kind::Text:
      return "string";
    case Value::Kind::Bytes:
      return "[]byte";
    case Value::Kind::Time:
      return "*time.Time";
    case Value::Kind::List:
      return "[]any";
    case Value::Kind::Map:
      return "map[string]any";
    case Value::Kind::IntMap:
      return "map[int64]any";
    case Value::Kind::Data:
      return "*llx.RawData";
    case Value::Kind::IP:
      return "llx.RawIP";
    case Value::Kind::Resource:
      return "llx.Resource";
  }
  return "?";
}

std::string_view Value::KindName() const { return llx::KindName(kind_); }

void Value::WrongKind(Kind wanted) const {
  multierr::Panic(std::string("value of kind ") + std::string(llx::KindName(kind_)) +
                  " read as " + std::string(llx::KindName(wanted)));
}

// ---- maps -----------------------------------------------------------------

namespace {

template <class E>
void SortUnique(std::vector<E>& entries) {
  // Stable, so that of equal keys the last one given is the last one here.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const E& a, const E& b) { return a.first < b.first; });
  if (entries.size() < 2) return;
  size_t out = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i + 1 < entries.size() && entries[i + 1].first == entries[i].first) continue;
    if (out != i) entries[out] = std::move(entries[i]);
    ++out;
  }
  entries.resize(out);
}

}  // namespace

ValueMap::ValueMap(std::vector<Entry> entries) : entries_(std::move(entries)) {
  // Maps from the wire arrive unordered; a sort of keys that are already
  // ascending is one linear pass.
  bool sorted = true;
  for (size_t i = 1; i < entries_.size() && sorted; ++i) {
    sorted = entries_[i - 1].first < entries_[i].first;
  }
  if (!sorted) SortUnique(entries_);
}

ValueMap ValueMap::FromSorted(std::vector<Entry> entries) {
  for (size_t i = 1; i < entries.size(); ++i) {
    if (!(entries[i - 1].first < entries[i].first)) {
      multierr::Panic("ValueMap::FromSorted: keys not strictly ascending at \"" + entries[i].first + "\"");
    }
  }
  ValueMap m;
  m.entries_ = std::move(entries);
  return m;
}

const Value* ValueMap::Find(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& e, std::string_view k) { return std::string_view(e.first) < k; });
  if (it == entries_.end() || it->first != key) return nullptr;
  return &it->second;
}

IntValueMap::IntValueMap(std::vector<Entry> entries) : entries_(std::move(entries)) {
  bool sorted = true;
  for (size_t i = 1; i < entries_.size() && sorted; ++i) {
    sorted = entries_[i - 1].first < entries_[i].first;
  }
  if (!sorted) SortUnique(entries_);
}

const Value* IntValueMap::Find(int64_t key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& e, int64_t k) { return e.first < k; });
  if (it == entries_.end() || it->first != key) return nullptr;
  return &it->second;
}

// ---- equality table -------------------------------------------------------

std::optional<types::TimeOperand> ValueAccess::Time(const Value& v) {
  if (!v.is(Value::Kind::Time)) return std::nullopt;
  types::TimeOperand t;
  if (auto* tm = v.if_time()) t.instant = types::Instant{tm->Unix(), tm->Nanosecond()};
  return t;
}

const std::unordered_map<types::Type, EqualFn>& TypeEqual() { return types::TypeEqual<ValueAccess>(); }

// ---- IP values from native values -------------------------------------------

std::optional<RawIP> Any2IP(const Value& value) {
  if (auto* i = value.if_int()) return ParseIntIP(*i);
  if (auto* s = value.if_text()) return ParseIP(*s);
  if (auto* ip = value.if_ip()) return *ip;
  return std::nullopt;
}

}  // namespace llx
