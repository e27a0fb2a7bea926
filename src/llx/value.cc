/*
 * Builds, copies, measures and releases the tagged Value, and builds the sorted maps it can hold.
 * The factories report the cost of a new payload to the thread's meter, then pass it to Shared
 * with a node count and depth summed from its direct elements, so those figures are ready before
 * the value is used. Copies share the payload by reference count, and a deep value is released
 * level by level through DropDeep. Maps are sorted and counted once on construction, which the
 * binary searches in Find and the cheap wrapping of shared maps rely on. The meter's counters and
 * poll state belong to each thread, while its settings are process-wide.
 */
#include "llx/value.h"

#include <algorithm>
#include <new>

#include "llx/meter.h"
#include "llx/rawdata.h"
#include "utils/multierr/abort.h"

namespace llx {

// On a 64-bit platform with a 16-byte shared_ptr, kind, depth and node count share the first 8
// bytes and the union takes the other 16. A wider header field would push the size past 24.
static_assert(sizeof(Value) <= 24, "Value is meant to stay compact");

namespace meter {
thread_local constinit Counts tls_counts;
thread_local constinit Poll tls_poll;
constinit Weights weights;

namespace {
// Until Install runs, there is no poll function and the interval is the largest possible count.
constinit PollFn poll_fn = nullptr;
constinit uint64_t poll_every = UINT64_MAX;
}  // namespace

// Writes plain globals without synchronization, so it must not run while other threads may read
// them. A thread's current countdown keeps its old value until its next Arm or Overdue.
void Install(const Weights& w, PollFn poll, uint64_t every) {
  weights = w;
  poll_fn = poll;
  poll_every = every;
}

// Refills the countdown before polling. A true answer sets the halted flag; a false one leaves it
// as it was, so a halt lasts until Arm overwrites it.
void Overdue() {
  Poll& p = tls_poll;
  p.left = poll_every;
  if (poll_fn != nullptr && poll_fn()) p.halted = true;
}

void Arm(bool metered, bool halted) {
  tls_poll.left = metered ? poll_every : UINT64_MAX;
  tls_poll.halted = halted;
}
}  // namespace meter

Value::Value(const Value& o) noexcept : kind_(o.kind_), depth_(o.depth_), nodes_(o.nodes_) {
  // The union has no live shared_ptr yet, so one is constructed in place; assigning to p_ would
  // read an object that does not exist. A scalar of any width travels in the 8 bytes of u_.
  if (o.HasPtr()) {
    new (&p_) std::shared_ptr<const void>(o.p_);
  } else {
    u_ = o.u_;
  }
}

Value::Value(Value&& o) noexcept : kind_(o.kind_), depth_(o.depth_), nodes_(o.nodes_) {
  if (o.HasPtr()) {
    new (&p_) std::shared_ptr<const void>(std::move(o.p_));
    // The union never destroys p_ by itself, so the emptied pointer is destroyed here and the
    // source becomes None. If its kind stayed a payload kind, its destructor would destroy p_ a
    // second time.
    o.p_.~shared_ptr();
    o.kind_ = Kind::None;
    o.depth_ = 0;
    o.nodes_ = 1;
    o.i_ = 0;
  } else {
    u_ = o.u_;
  }
}

Value& Value::operator=(const Value& o) noexcept {
  if (this != &o) {
    // The copy takes its own reference before the old payload is dropped. This keeps an assignment
    // such as v = v.as_list()[0] valid, where o lives inside the payload being released.
    Value tmp(o);
    *this = std::move(tmp);
  }
  return *this;
}

Value& Value::operator=(Value&& o) noexcept {
  if (this == &o) return *this;
  // After Drop, p_ is destroyed while kind_ still names a payload, so the lines below must replace
  // the kind and the union before anything else uses this value.
  if (HasPtr()) Drop();
  kind_ = o.kind_;
  depth_ = o.depth_;
  nodes_ = o.nodes_;
  if (o.HasPtr()) {
    new (&p_) std::shared_ptr<const void>(std::move(o.p_));
    o.p_.~shared_ptr();
    o.kind_ = Kind::None;
    o.depth_ = 0;
    o.nodes_ = 1;
    o.i_ = 0;
  } else {
    u_ = o.u_;
  }
  return *this;
}

Value::~Value() {
  if (HasPtr()) Drop();
}

// Each copy adds a reference, which keeps that element alive when its holder's payload goes.
// Elements of depth 32 or less are left to be released with the holder.
void Value::HoldDeepElements(std::vector<Value>& out) const {
  auto hold = [&out](const Value& e) {
    if (e.depth_ > kShallowDepth) out.push_back(e);
  };
  switch (kind_) {
    case Kind::List:
      for (const Value& e : Listed()->list) hold(e);
      break;
    case Kind::Map:
      for (const auto& e : *static_cast<const ValueMap*>(p_.get())) hold(e.second);
      break;
    case Kind::IntMap:
      for (const auto& e : *static_cast<const IntValueMap*>(p_.get())) hold(e.second);
      break;
    case Kind::Data:
      hold(static_cast<const RawData*>(p_.get())->value);
      break;
    default:
      break;
  }
}

// For lists nested 100 deep, the element of depth 99 is held, the outer payload goes, then the one
// of depth 98 is held, and so on. At depth 33 the element is no longer held, so at most 32 levels
// are released inside each other.
void Value::DropDeep() noexcept {
  // The deep elements live on in `pending` while their holder goes, which
  // then only releases what is shallow; each of them is let go of the same
  // way in turn. A payload that other handles share only loses a
  // reference.
  std::vector<Value> pending;
  if (p_.use_count() == 1) HoldDeepElements(pending);
  p_.~shared_ptr();
  while (!pending.empty()) {
    // The move leaves None in the vector, so pop_back releases nothing, and v can be the last
    // handle when its use count is read. Pending values are deeper than 32 and thus have a
    // payload, so p_ needs no kind check.
    Value v = std::move(pending.back());
    pending.pop_back();
    if (v.p_.use_count() == 1) v.HoldDeepElements(pending);
    v.p_.~shared_ptr();
    // Keeps the destructor of v from dropping the p_ that was just destroyed.
    v.kind_ = Kind::None;
    v.depth_ = 0;
  }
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

// The default Value holds a scalar, which needs no destruction before p_ is constructed over it.
// Callers cap depth at 65535, so the narrowing cast loses nothing. A null pointer is accepted, as
// a time without an instant needs.
Value Value::Shared(Kind k, std::shared_ptr<const void> p, uint32_t nodes, uint32_t depth) {
  Value v;
  v.kind_ = k;
  v.depth_ = static_cast<uint16_t>(depth);
  v.nodes_ = nodes;
  new (&v.p_) std::shared_ptr<const void>(std::move(p));
  return v;
}

namespace {

// What a list or map is made of, summed from its elements: 1 + their
// counts (stopping at the saturated count), 1 + the deepest (stopping at
// the saturated depth) and their texts. The sums run in 64 bits and are
// clamped once per element, which keeps the loop free of branches but
// for the texts, which only the elements that have a payload can hold.
struct Made {
  uint32_t nodes = 1;
  uint32_t depth = 1;
  TextSizes texts;
};
template <class Range, class Get>
Made MadeOf(const Range& values, const Get& get) {
  constexpr uint64_t kCap = Value::kNodesSaturated;
  uint64_t sum = 1;
  uint32_t deepest = 0;
  TextSizes texts;
  for (const auto& e : values) {
    const Value& v = get(e);
    // For [1, 2, [3]] the inner list counts 2, so the sum is 1 + 1 + 1 + 2 = 5. Both operands fit
    // in 32 bits, so the 64-bit addition cannot wrap before the clamp.
    sum = std::min<uint64_t>(sum + v.written_nodes(), kCap);
    deepest = std::max(deepest, v.depth());
    // Relies on the enum order: the kinds from Text on are the ones with a payload, the same
    // boundary that HasPtr uses.
    if (v.kind() >= Value::Kind::Text) {
      const TextSizes t = v.text_sizes();
      // Compares against the remaining room first, because the addition itself could wrap.
      texts.bytes = texts.bytes > UINT64_MAX - t.bytes ? UINT64_MAX : texts.bytes + t.bytes;
      texts.longest = std::max(texts.longest, t.longest);
    }
  }
  // With no elements deepest stays 0, which gives an empty list or map depth 1 and node count 1.
  return {static_cast<uint32_t>(sum), std::min<uint32_t>(deepest + 1, Value::kDepthSaturated), texts};
}
Made ListMade(const ValueList& l) {
  return MadeOf(l, [](const Value& e) -> const Value& { return e; });
}
template <class M>
Made MapMade(const M& entries) {
  return MadeOf(entries, [](const auto& e) -> const Value& { return e.second; });
}

// What making a payload of `values` values and `bytes` bytes of text costs
// this thread (meter.h).
void Making(uint64_t values, uint64_t bytes) { meter::Made(values, bytes); }

// Measures capacity, so spare room is counted too. With a 32-byte std::string, a capacity of 15
// costs 0 and one of 40 costs 41.
uint64_t OwnBytes(const std::string& s) { return OwnTextBytes(s.capacity()); }

// The key bytes of a text-keyed map: each key is a string of its own.
uint64_t KeyBytes(const ValueMap& m) {
  uint64_t n = 0;
  for (const auto& e : m) n += sizeof(std::string) + OwnBytes(e.first);
  return n;
}

// The texts of no byte and of one byte: cutting a text into characters, or
// at every separator of a list of letters, makes nothing new.
const std::shared_ptr<const std::string>& TinyText(const std::string& s) {
  // Built once, on first use, and never freed, so the texts stay valid during shutdown. Slot 256
  // is the empty text; the unsigned cast below keeps bytes from 128 up from becoming negative
  // indexes.
  static const auto* texts = [] {
    auto* t = new std::shared_ptr<const std::string>[257];
    t[256] = std::make_shared<const std::string>();
    for (int c = 0; c < 256; ++c) t[c] = std::make_shared<const std::string>(1, static_cast<char>(c));
    return t;
  }();
  return s.empty() ? texts[256] : texts[static_cast<unsigned char>(s[0])];
}

}  // namespace

Value Value::Text(std::string s) {
  // Returns before Making, so these texts cost the thread nothing. For longer texts the cost must
  // be read before s is moved away.
  if (s.size() <= 1) return Shared(Kind::Text, TinyText(s));
  Making(0, OwnBytes(s));
  return Shared(Kind::Text, std::make_shared<const std::string>(std::move(s)));
}
Value Value::Text(std::shared_ptr<const std::string> s) { return s ? Shared(Kind::Text, std::move(s)) : Value(); }
Value Value::Bytes(std::string b) {
  // Byte lists don't use the shared one-byte texts, so even an empty one gets its own payload and
  // is counted.
  Making(0, OwnBytes(b));
  return Shared(Kind::Bytes, std::make_shared<const std::string>(std::move(b)));
}
Value Value::Bytes(std::shared_ptr<const std::string> b) { return b ? Shared(Kind::Bytes, std::move(b)) : Value(); }
Value Value::Time(timex_::Time t) {
  Making(0, 0);
  return Shared(Kind::Time, std::make_shared<const timex_::Time>(std::move(t)));
}
// Has no null check, unlike the other pointer factories: a null pointer stays kind Time and reads
// back as null through if_time.
Value Value::Time(TimePtr t) { return Shared(Kind::Time, std::move(t)); }
Value Value::List(ValueList l) {
  // Capacity is counted, not size, since reserved slots occupy memory as well. The element sums
  // are also taken before the move, which would leave l empty.
  Making(l.capacity(), 0);
  const Made made = ListMade(l);
  return Shared(Kind::List, std::make_shared<const ListPayload>(ListPayload{std::move(l), made.texts}), made.nodes,
                made.depth);
}
Value Value::Map(ValueMap m) {
  Making(m.entries().capacity(), KeyBytes(m));
  const uint32_t nodes = m.written_nodes(), depth = m.depth();
  return Shared(Kind::Map, std::make_shared<const ValueMap>(std::move(m)), nodes, depth);
}
// The payload already exists, so nothing is reported to the meter; node count and depth come ready
// from the map.
Value Value::Map(std::shared_ptr<const ValueMap> m) {
  if (!m) return Value();
  const uint32_t nodes = m->written_nodes(), depth = m->depth();
  return Shared(Kind::Map, std::move(m), nodes, depth);
}
Value Value::IntMap(IntValueMap m) {
  Making(2 * m.entries().capacity(), 0);  // an entry is a key and a value
  const uint32_t nodes = m.written_nodes(), depth = m.depth();
  return Shared(Kind::IntMap, std::make_shared<const IntValueMap>(std::move(m)), nodes, depth);
}
Value Value::IntMap(std::shared_ptr<const IntValueMap> m) {
  if (!m) return Value();
  const uint32_t nodes = m->written_nodes(), depth = m->depth();
  return Shared(Kind::IntMap, std::move(m), nodes, depth);
}
Value Value::Data(RawDataPtr d) {
  if (!d) return Value();
  const Value& inner = d->value;
  // Widened to 64 bits because a saturated inner count plus 1 would wrap to 0 in 32 bits.
  const uint32_t nodes = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{1} + inner.nodes_, kNodesSaturated));
  const uint32_t depth = std::min<uint32_t>(inner.depth_ + 1u, kDepthSaturated);
  return Shared(Kind::Data, std::move(d), nodes, depth);
}

TextSizes Value::text_sizes() const {
  // A RawData keeps nothing of its own: the sizes are its value's, found
  // down a chain of RawData without recursing.
  const Value* v = this;
  while (v->kind_ == Kind::Data) v = &static_cast<const RawData*>(v->p_.get())->value;
  switch (v->kind_) {
    case Kind::Text:
    case Kind::Bytes: {
      const uint64_t n = static_cast<const std::string*>(v->p_.get())->size();
      return {n, n};
    }
    case Kind::List:
      return v->Listed()->texts;
    case Kind::Map:
      return static_cast<const ValueMap*>(v->p_.get())->texts();
    case Kind::IntMap:
      return static_cast<const IntValueMap*>(v->p_.get())->texts();
    default:
      return {};
  }
}

Value Value::IP(RawIP ip) {
  Making(0, 0);
  return Shared(Kind::IP, std::make_shared<const RawIP>(std::move(ip)));
}
Value Value::IP(std::shared_ptr<const RawIP> ip) { return ip ? Shared(Kind::IP, std::move(ip)) : Value(); }
Value Value::Resource(ResourcePtr r) { return r ? Shared(Kind::Resource, std::move(r)) : Value(); }

uint64_t Value::made_bytes() const {
  // A time without an instant has a use count of 0 and so also ends here, before any payload is
  // read.
  if (!HasPtr() || p_.use_count() != 1) return 0;
  switch (kind_) {
    case Kind::Text:
    case Kind::Bytes: {
      const auto* s = static_cast<const std::string*>(p_.get());
      // A short text wrapped from a caller's own pointer can have a use count of 1, so the size
      // check is still needed to give it 0.
      return s->size() <= 1 && kind_ == Kind::Text ? 0 : meter::kPayloadBytes + OwnBytes(*s);
    }
    case Kind::List:
      return meter::kPayloadBytes + Listed()->list.capacity() * meter::kValueBytes;
    case Kind::Map: {
      const auto* m = static_cast<const ValueMap*>(p_.get());
      // Uses the same quantities that Map passes to Making: the entry capacity and the key bytes.
      // The payloads of the mapped values are left out.
      return meter::kPayloadBytes + m->entries().capacity() * meter::kValueBytes + KeyBytes(*m);
    }
    case Kind::IntMap:
      return meter::kPayloadBytes +
             2 * static_cast<const IntValueMap*>(p_.get())->entries().capacity() * meter::kValueBytes;
    case Kind::Time:
    case Kind::IP:
      return meter::kPayloadBytes;
    default:
      return 0;
  }
}

std::optional<std::string_view> Value::text_or_bytes() const {
  // The view borrows from the payload and is valid only while some handle keeps that payload
  // alive.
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
  // Reading an int with as_text, for example, aborts with "value of kind int64 read as string".
  // The llx:: prefix is needed because the member KindName hides the free function.
  multierr::Panic(std::string("value of kind ") + std::string(llx::KindName(kind_)) + " read as " +
                  std::string(llx::KindName(wanted)));
}

// ---- maps -----------------------------------------------------------------

namespace {

template <class E>
void SortUnique(std::vector<E>& entries) {
  // Stable, so that of equal keys the last one given is the last one here.
  std::stable_sort(entries.begin(), entries.end(), [](const E& a, const E& b) { return a.first < b.first; });
  if (entries.size() < 2) return;
  size_t out = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    // Skips an entry when the next has the same key, so the last of each run survives. Keys b, a,
    // b with values 1, 2, 3 sort to a2, b1, b3 and end as a2, b3.
    if (i + 1 < entries.size() && entries[i + 1].first == entries[i].first) continue;
    // Moves only when a gap has opened, which avoids moving an entry onto itself.
    if (out != i) entries[out] = std::move(entries[i]);
    ++out;
  }
  entries.resize(out);
}

}  // namespace

template <class Key>
SortedMap<Key>::SortedMap(std::vector<Entry> entries) : entries_(std::move(entries)) {
  // Maps from the wire arrive unordered; a sort of keys that are already
  // ascending is one linear pass.
  bool sorted = true;
  for (size_t i = 1; i < entries_.size() && sorted; ++i) {
    // Strictly ascending is required, so two equal neighbours also lead to SortUnique and lose the
    // earlier one.
    sorted = entries_[i - 1].first < entries_[i].first;
  }
  if (!sorted) SortUnique(entries_);
  Count();
}

// Must run after the last change to entries_, because Value::Map and Value::IntMap copy these
// figures without checking them.
template <class Key>
void SortedMap<Key>::Count() {
  const Made made = MapMade(entries_);
  nodes_ = made.nodes;
  depth_ = made.depth;
  texts_ = made.texts;
}

template class SortedMap<std::string>;
template class SortedMap<int64_t>;

ValueMap ValueMap::FromSorted(std::vector<Entry> entries) {
  // This path skips the sorting constructor, so unordered or repeated keys are caught here; Find
  // would otherwise miss entries.
  for (size_t i = 1; i < entries.size(); ++i) {
    if (!(entries[i - 1].first < entries[i].first)) {
      multierr::Panic("ValueMap::FromSorted: keys not strictly ascending at \"" + entries[i].first + "\"");
    }
  }
  ValueMap m;
  m.entries_ = std::move(entries);
  m.Count();
  return m;
}

const Value* ValueMap::Find(std::string_view key) const {
  // Finds the first key not less than the one sought, so a match still has to be confirmed.
  // Comparing views avoids building a string, and the returned pointer borrows from the map.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& e, std::string_view k) { return std::string_view(e.first) < k; });
  if (it == entries_.end() || it->first != key) return nullptr;
  return &it->second;
}

const Value* IntValueMap::Find(int64_t key) const {
  auto it =
      std::lower_bound(entries_.begin(), entries_.end(), key, [](const Entry& e, int64_t k) { return e.first < k; });
  if (it == entries_.end() || it->first != key) return nullptr;
  return &it->second;
}

// ---- equality table -------------------------------------------------------

std::optional<types::TimeOperand> ValueAccess::Time(const Value& v) {
  if (!v.is(Value::Kind::Time)) return std::nullopt;
  types::TimeOperand t;
  // Two absences stay apart: another kind gives nullopt, while a time without an instant gives an
  // operand whose instant is left unset.
  if (auto* tm = v.if_time()) t.instant = types::Instant{tm->Unix(), tm->Nanosecond()};
  return t;
}

const std::unordered_map<types::Type, EqualFn>& TypeEqual() { return types::TypeEqual<ValueAccess>(); }

// ---- IP values from native values -------------------------------------------

std::optional<RawIP> Any2IP(const Value& value) {
  // Accepts Int, Text and IP; the other kinds, Int32 and Uint included, give nullopt. Integers and
  // texts can still fail in their parsers.
  if (auto* i = value.if_int()) return ParseIntIP(*i);
  if (auto* s = value.if_text()) return ParseIP(*s);
  if (auto* ip = value.if_ip()) return *ip;
  return std::nullopt;
}

}  // namespace llx
