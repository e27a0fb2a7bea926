// Grouping list elements by a key that is equal exactly when the elements
// are, and the set operations of lists and dicts built on it: "-", "in",
// "difference", "containsAll", "containsNone".
//
// Each operation groups the shorter of its two lists and walks the other,
// stopping where comparing every pair would have stopped. A side of a few
// groups is not hashed: each group is sought by a scan of the other list,
// which is the pairwise loop itself. "in" and "containsAll", whose walks
// can stop at the receiver's first element, do not even group an argument
// of a few against a longer receiver: its keys are compared with each
// receiver element in turn. Past that the groups live in one flat
// open-addressed table, probed a few elements ahead on large lists so
// that the misses of the random probes overlap.
//
// What they do is counted in this thread's meter (llx/meter.h), once per
// loop, never per element: each element hashed into a table or looked up
// in one as hashed, each element compared in a scan as walked (times the
// keys it is compared with), and the bytes of text keys hashed or compared
// as scanned (Bytes: what reading a key may read of its text).
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "llx/builtins/collections.h"
#include "llx/builtins/kit_text.h"
#include "llx/meter.h"

namespace llx::builtins {

// ---- keys -----------------------------------------------------------------------

// A kind of key: `Key`, a small copyable value; Read(element), the element's
// key, or nothing for an element that equals nothing (not even itself);
// Hash and Equal, which agree: equal keys hash alike; Bytes, the text bytes
// that hashing or comparing the key may read.

struct BoolKeys {
  using Key = bool;
  static std::optional<Key> Read(const Value& v) { return ValueAccess::Bool(v); }
  static size_t Hash(Key k) { return k ? 1 : 0; }
  static bool Equal(Key a, Key b) { return a == b; }
  static size_t Bytes(Key) { return 0; }
};

struct IntKeys {
  using Key = int64_t;
  static std::optional<Key> Read(const Value& v) { return ValueAccess::Int(v); }
  static size_t Hash(Key k) { return std::hash<int64_t>{}(k); }
  static bool Equal(Key a, Key b) { return a == b; }
  static size_t Bytes(Key) { return 0; }
};

struct FloatKeys {
  using Key = double;
  static std::optional<Key> Read(const Value& v) {
    std::optional<double> f = ValueAccess::Float(v);
    if (!f || std::isnan(*f)) return std::nullopt;
    return *f == 0 ? 0.0 : *f;  // -0 and 0 are one key
  }
  static size_t Hash(Key k) { return std::hash<double>{}(k); }
  static bool Equal(Key a, Key b) { return a == b; }
  static size_t Bytes(Key) { return 0; }
};

struct TextKeys {
  using Key = std::string_view;
  static std::optional<Key> Read(const Value& v) { return ValueAccess::Text(v); }
  static size_t Hash(Key k) { return HashOfText(k); }
  static bool Equal(Key a, Key b) { return SameText(a, b); }
  static size_t Bytes(Key k) { return k.size(); }
};

struct BytesKeys {
  using Key = std::string_view;
  static std::optional<Key> Read(const Value& v) { return ValueAccess::ScoreBytes(v); }
  static size_t Hash(Key k) { return HashOfText(k); }
  static bool Equal(Key a, Key b) { return SameText(a, b); }
  static size_t Bytes(Key k) { return k.size(); }
};

// Times by their instant, whatever their zone.
struct TimeKeys {
  struct Key {
    int64_t unix;
    uint32_t nanos;
    bool operator==(const Key&) const = default;
  };
  static std::optional<Key> Read(const Value& v) {
    const timex_::Time* t = v.if_time();
    if (t == nullptr) return std::nullopt;
    return Key{t->Unix(), t->Nanosecond()};
  }
  static size_t Hash(const Key& k) { return std::hash<int64_t>{}(k.unix) * 31 + std::hash<uint32_t>{}(k.nanos); }
  static bool Equal(const Key& a, const Key& b) { return a == b; }
  static size_t Bytes(const Key&) { return 0; }
};

// Native equality (NativeEqual) over elements of any kind; the key is the
// element itself. Ints and texts, the common elements, are read, hashed
// and compared without a call, even where the loop around them is too
// large for the compiler to inline them by itself. Of other kinds, what
// lies below the element is counted by the walks of collections.h.
struct NativeKeys {
  using Key = const Value*;
  [[gnu::always_inline]] static std::optional<Key> Read(const Value& v) {
    if (v.is(Value::Kind::Int) || v.is(Value::Kind::Text) || EqualsItself(v)) return &v;
    return std::nullopt;
  }
  [[gnu::always_inline]] static size_t Hash(Key v) {
    if (const int64_t* i = v->if_int()) return std::hash<int64_t>{}(*i);
    if (const std::string* t = v->if_text()) return HashOfText(*t);
    return NativeHash(*v);
  }
  [[gnu::always_inline]] static bool Equal(Key a, Key b) {
    if (a->kind() != b->kind()) return false;
    if (const int64_t* i = a->if_int()) return *i == *b->if_int();
    if (const std::string* t = a->if_text()) return SameText(*t, *b->if_text());
    return NativeEqualWalked(*a, *b);
  }
  [[gnu::always_inline]] static size_t Bytes(Key v) {
    const std::string* t = v->if_text();
    return t != nullptr ? t->size() : 0;
  }
};

// g(matches), where matches(element) tells whether the element's key equals
// `key`: for native keys a test made for the key's kind, so that a scan for
// an int or a text is the bare comparison. The scan counts what it reads.
template <class Keys, class G>
auto WithMatcher(const typename Keys::Key& key, G&& g) {
  if constexpr (std::is_same_v<Keys, NativeKeys>) {
    if (const int64_t* i = key->if_int()) {
      return g([x = *i](const Value& v) {
        const int64_t* y = v.if_int();
        return y != nullptr && *y == x;
      });
    }
    if (const std::string* t = key->if_text()) {
      return g([s = std::string_view(*t)](const Value& v) {
        const std::string* u = v.if_text();
        return u != nullptr && SameText(*u, s);
      });
    }
    return g([key](const Value& v) { return NativeEqualWalked(v, *key); });
  } else {
    return g([&key](const Value& v) {
      std::optional<typename Keys::Key> k = Keys::Read(v);
      return k && Keys::Equal(*k, key);
    });
  }
}

// ---- the table ------------------------------------------------------------------

// Keys with a value of type V each. Up to kFew keys are kept in order in an
// inline array and searched one by one; past that, or when more are
// expected from the start, in a flat open-addressed table (linear probing,
// at most half full) whose slots hold a piece of the hash, the value and
// the key, so that a probe reads one slot and compares keys only when
// their hashes agree. Add and Find count nothing: the loop that calls them
// counts its elements, as Each does.
template <class Keys, class V>
class KeyTable {
 public:
  using Key = typename Keys::Key;
  static constexpr size_t kFew = 8;

  // Room for `expected` keys.
  explicit KeyTable(size_t expected) {
    if (expected > kFew) Rehash(expected);
  }

  size_t size() const { return few() ? used_ : size_; }
  // Whether the keys are in the inline array, which few_entries() shows.
  bool few() const { return capacity_ == 0; }
  std::span<std::pair<Key, V>> few_entries() { return {few_.data(), used_}; }

  // The value of k's entry, value-initialised when k is new (second: it
  // is). Valid until the next Add.
  std::pair<V*, bool> Add(const Key& k) {
    if (few()) {
      for (size_t i = 0; i < used_; ++i) {
        if (Keys::Equal(few_[i].first, k)) return {&few_[i].second, false};
      }
      if (used_ < kFew) {
        few_[used_] = {k, V{}};
        return {&few_[used_++].second, true};
      }
      Rehash(2 * kFew);
      for (size_t i = 0; i < used_; ++i) *AddHashed(Mix(few_[i].first), few_[i].first).first = few_[i].second;
    }
    return AddHashed(Mix(k), k);
  }

  // The value of k's entry; null when k has none.
  V* Find(const Key& k) {
    if (few()) {
      for (size_t i = 0; i < used_; ++i) {
        if (Keys::Equal(few_[i].first, k)) return &few_[i].second;
      }
      return nullptr;
    }
    return FindHashed(Mix(k), k);
  }

  // For each element of `list` in order (from the last when kReverse):
  // f(element, value of its key's entry), the key added first when kAdd;
  // the value is null for an element that equals nothing and, without
  // kAdd, for one whose key has no entry. Stops when f returns false;
  // whether it went through the list. Each element reached counts as
  // hashed.
  template <bool kAdd, bool kReverse = false, class F>
  bool Each(const ValueList& list, F&& f) {
    const size_t n = list.size();
    auto at = [&](size_t i) -> const Value& { return list[kReverse ? n - 1 - i : i]; };
    uint64_t bytes = 0;
    if (few() || capacity_ * sizeof(Slot) < kPrefetchBytes) {
      for (size_t from = 0; from < n;) {
        size_t to = std::min(n, from + kBatch);
        for (size_t i = from; i < to; ++i) {
          const Value& v = at(i);
          std::optional<Key> k = Keys::Read(v);
          if (k) bytes += Keys::Bytes(*k);
          V* value = !k ? nullptr : kAdd ? Add(*k).first : Find(*k);
          if (!f(v, value)) return Counted(i + 1 - from, bytes, false);
          if (bytes >= kTextPiece) to = i + 1;
        }
        if (!Counted(to - from, bytes, true)) return false;
        bytes = 0;
        from = to;
      }
      return true;
    }
    // The key and hash of the elements kAhead places on, their slots asked
    // for already. The table may grow meanwhile: a hash stays valid, an
    // early request only goes to waste.
    struct Ahead {
      bool keyed;
      Key key;
      size_t hash;
    };
    std::array<Ahead, kAhead> ahead;
    auto prepare = [&](size_t i, Ahead& a) {
      std::optional<Key> k = Keys::Read(at(i));
      a.keyed = k.has_value();
      if (!a.keyed) return;
      a.key = *k;
      a.hash = Mix(*k);
      __builtin_prefetch(&slots_[a.hash >> shift_], kAdd ? 1 : 0);
    };
    for (size_t i = 0; i < n && i < kAhead; ++i) prepare(i, ahead[i]);
    for (size_t from = 0; from < n;) {
      size_t to = std::min(n, from + kBatch);
      for (size_t i = from; i < to; ++i) {
        Ahead& a = ahead[i % kAhead];
        V* value = nullptr;
        if (a.keyed) {
          bytes += Keys::Bytes(a.key);
          value = kAdd ? AddHashed(a.hash, a.key).first : FindHashed(a.hash, a.key);
        }
        if (!f(at(i), value)) return Counted(i + 1 - from, bytes, false);
        if (i + kAhead < n) prepare(i + kAhead, a);
        if (bytes >= kTextPiece) to = i + 1;
      }
      if (!Counted(to - from, bytes, true)) return false;
      bytes = 0;
      from = to;
    }
    return true;
  }

 private:
  struct Slot {
    uint32_t tag;  // 0: empty
    V value;
    Key key;
  };
  // Below this size the table stays in the caches and asking ahead costs
  // more than it saves.
  static constexpr size_t kPrefetchBytes = 512 * 1024;
  static constexpr size_t kAhead = 16;

  // Each counts a batch of elements at a time (a millisecond's work or so
  // when the table misses the caches), or of keys of a piece's bytes, and
  // stops when the count halts it: what it answers then is never used.
  static constexpr size_t kBatch = 4096;
  // What Each counts after a batch: `elements` elements hashed, `bytes`
  // bytes of their keys; `through` passed on, unless halted.
  static bool Counted(size_t elements, uint64_t bytes, bool through) {
    meter::Hashed(elements);
    meter::Scanned(bytes);
    return through && !meter::Halted();
  }

  // The key's hash spread over all bits (the int hash is the int itself):
  // its top bits pick the slot, its low bits make the tag.
  [[gnu::always_inline]] static size_t Mix(const Key& k) { return Keys::Hash(k) * 0x9e3779b97f4a7c15ULL; }
  static uint32_t Tag(size_t h) { return static_cast<uint32_t>(h) | 1; }

  // Inlined into the loops of Each, whatever their size.
  [[gnu::always_inline]] std::pair<V*, bool> AddHashed(size_t h, const Key& k) {
    if (2 * (size_ + 1) > capacity_) Rehash(size_ + 1);
    const uint32_t tag = Tag(h);
    const size_t mask = capacity_ - 1;
    for (size_t i = h >> shift_;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.tag == 0) {
        s = Slot{tag, V{}, k};
        ++size_;
        return {&s.value, true};
      }
      if (s.tag == tag && Keys::Equal(s.key, k)) return {&s.value, false};
    }
  }

  [[gnu::always_inline]] V* FindHashed(size_t h, const Key& k) {
    const uint32_t tag = Tag(h);
    const size_t mask = capacity_ - 1;
    for (size_t i = h >> shift_;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.tag == 0) return nullptr;
      if (s.tag == tag && Keys::Equal(s.key, k)) return &s.value;
    }
  }

  // Room for `keys` keys at most half full; the keys held are moved over.
  void Rehash(size_t keys) {
    size_t bits = 4;
    while ((size_t{1} << bits) < 2 * keys) ++bits;
    if (capacity_ != 0 && (size_t{1} << bits) <= capacity_) ++bits;
    const size_t capacity = size_t{1} << bits;
    std::unique_ptr<Slot[]> old(new Slot[capacity]());  // every tag 0: empty
    old.swap(slots_);
    const size_t old_capacity = std::exchange(capacity_, capacity);
    shift_ = 64 - bits;
    size_ = 0;
    for (size_t i = 0; i < old_capacity; ++i) {
      if (old[i].tag != 0) *AddHashed(Mix(old[i].key), old[i].key).first = old[i].value;
    }
  }

  std::array<std::pair<Key, V>, kFew> few_{};
  size_t used_ = 0;
  std::unique_ptr<Slot[]> slots_;
  size_t capacity_ = 0;  // 0: the keys are in few_
  size_t shift_ = 64;
  size_t size_ = 0;
};

// The keys of the first kMax elements of a list, in order, each with the
// place of its element; an element that equals nothing has none. Each
// element of a longer list is compared with them in turn, which is the
// pairwise loop itself: a call that stops at the first element then costs
// little more than reading the few. The loop that calls Find counts it.
template <class Keys>
class FewKeys {
 public:
  using Key = typename Keys::Key;
  static constexpr size_t kMax = KeyTable<Keys, bool>::kFew;

  explicit FewKeys(const ValueList& list) {
    for (size_t i = 0; i < list.size() && i < kMax; ++i) {
      if (std::optional<Key> k = Keys::Read(list[i])) {
        keys_[size_].key = *k;
        places_[size_++] = static_cast<uint8_t>(i);
        bytes_ += Keys::Bytes(*k);
      }
    }
  }

  size_t size() const { return size_; }
  // The text bytes that Find may read of the keys it was made with: what
  // seeking one element reads at most.
  uint64_t bytes() const { return bytes_; }
  size_t place(size_t i) const { return places_[i]; }
  // The first of the keys equal to k; size() when none is.
  size_t Find(const Key& k) const {
    size_t i = 0;
    while (i < size_ && !Keys::Equal(keys_[i].key, k)) ++i;
    return i;
  }
  // Takes key i out; the others keep their order.
  void Erase(size_t i) {
    for (--size_; i < size_; ++i) {
      keys_[i] = keys_[i + 1];
      places_[i] = places_[i + 1];
    }
  }

 private:
  // A key left unset until it is filled: clearing them all first would
  // cost as much as a call that stops at the first element takes.
  static_assert(std::is_trivially_copyable_v<Key> && std::is_trivially_destructible_v<Key>);
  union Slot {
    Slot() {}  // NOLINT: leaves the key unset on purpose
    Key key;
  };
  std::array<Slot, kMax> keys_;
  std::array<uint8_t, kMax> places_;
  size_t size_ = 0;
  uint64_t bytes_ = 0;
};

// ---- the operations -------------------------------------------------------------

// Elements counted per key. A list has fewer than 2^32 elements (it would
// take 96 GiB, and one from the wire is bounded by its message's 2 GiB),
// and a count in 32 bits keeps a large table's slots at 16 bytes.
using KeyCount = uint32_t;

// Whether some element of `list` matches: four elements a step, one
// branch for the four, since this scan is all that a few elements against
// many cost. Each element read counts as walked, and as `key_bytes` bytes
// scanned.
template <class Matches>
bool AnyMatches(const ValueList& list, const Matches& matches, size_t key_bytes) {
  const size_t n = list.size();
  auto counted = [key_bytes](size_t elements, bool found) {
    meter::Walked(elements);
    meter::Scanned(uint64_t{elements} * key_bytes);
    return found;
  };
  // Counted a batch at a time (of a piece's bytes of keys at most), so
  // that a long scan polls its step as it goes and stops once halted.
  const size_t batch = std::clamp<size_t>(kTextPiece / std::max<size_t>(key_bytes, 1), 4, 4096) & ~size_t{3};
  size_t i = 0;
  size_t from = 0;
  while (i + 4 <= n) {
    const size_t end = std::min(n & ~size_t{3}, from + batch);
    for (; i < end; i += 4) {
      const int hits = static_cast<int>(matches(list[i])) | static_cast<int>(matches(list[i + 1])) |
                       static_cast<int>(matches(list[i + 2])) | static_cast<int>(matches(list[i + 3]));
      if (hits != 0) return counted(i + 4 - from, true);
    }
    counted(i - from, false);
    from = i;
    if (meter::Halted()) return false;
  }
  for (; i < n; ++i) {
    if (matches(list[i])) return counted(i + 1 - from, true);
  }
  return counted(n - from, false);
}

// Marks (true) every key of `sought` that the key of some element of
// `list` equals, stopping once all are marked, or, with kUntilMissing,
// once a key of a few is found to have no element equal to it; the
// number of keys left unmarked.
template <class Keys, bool kUntilMissing = false>
size_t MarkFound(KeyTable<Keys, bool>& sought, const ValueList& list) {
  size_t left = sought.size();
  if (sought.few()) {
    // One scan per key, each stopping at the first equal element.
    for (auto& [key, found] : sought.few_entries()) {
      const size_t key_bytes = Keys::Bytes(key);
      found = WithMatcher<Keys>(key, [&](const auto& matches) { return AnyMatches(list, matches, key_bytes); });
      if (found) {
        --left;
      } else if (kUntilMissing) {
        return left;
      }
    }
    return left;
  }
  if (left == 0) return 0;
  sought.template Each<false>(list, [&](const Value&, bool* found) {
    if (found != nullptr && !*found) {
      *found = true;
      --left;
    }
    return left > 0;
  });
  return left;
}

// The elements of `list` whose entry in `table` keep(entry) takes, in
// order. A long list's are marked first and then copied into a list of
// just their number: growing it step by step would move them many times
// over, and touch twice the memory.
template <class Keys, class V, class Keep>
ValueList Selected(KeyTable<Keys, V>& table, const ValueList& list, const Keep& keep) {
  static constexpr size_t kMarkFirst = 1024;
  ValueList out;
  if (list.size() < kMarkFirst) {
    table.template Each<false>(list, [&](const Value& v, V* entry) {
      if (keep(entry)) out.push_back(v);
      return true;
    });
    return out;
  }
  std::vector<uint64_t> marks((list.size() + 63) / 64);
  size_t i = 0;
  size_t kept = 0;
  table.template Each<false>(list, [&](const Value&, V* entry) {
    if (keep(entry)) {
      marks[i / 64] |= uint64_t{1} << (i % 64);
      ++kept;
    }
    ++i;
    return true;
  });
  out.reserve(kept);
  for (size_t w = 0; w < marks.size(); ++w) {
    for (uint64_t m = marks[w]; m != 0; m &= m - 1) out.push_back(list[w * 64 + std::countr_zero(m)]);
  }
  return out;
}

// The elements of `list` that equal some element of `arg` (kFound) or none
// (!kFound), in order, each once.
template <class Keys, bool kFound>
ValueList Filtered(const ValueList& list, const ValueList& arg) {
  const bool group_list = list.size() < arg.size();
  KeyTable<Keys, bool> found(group_list ? list.size() : arg.size());
  if (group_list) {
    found.template Each<true>(list, [](const Value&, bool*) { return true; });
    MarkFound(found, arg);
  } else {
    found.template Each<true>(arg, [](const Value&, bool* f) {
      if (f != nullptr) *f = true;
      return true;
    });
  }
  return Selected(found, list, [](const bool* f) { return (f != nullptr && *f) == kFound; });
}

// The elements of `list` that equal some element of `arg`, each once per
// element of `arg` it equals, in order; none once they would be more than
// `most` (they may number the two lengths multiplied).
template <class Keys>
std::optional<ValueList> Matched(const ValueList& list, const ValueList& arg, size_t most) {
  KeyTable<Keys, KeyCount> count(std::min(list.size(), arg.size()));
  if (list.size() < arg.size()) {
    count.template Each<true>(list, [](const Value&, KeyCount*) { return true; });
    if (count.few()) {
      for (auto& entry : count.few_entries()) {
        meter::Walked(arg.size());
        meter::Scanned(uint64_t{arg.size()} * Keys::Bytes(entry.first));
        entry.second = WithMatcher<Keys>(entry.first, [&](const auto& matches) {
          KeyCount n = 0;
          for (const Value& a : arg) n += matches(a) ? 1 : 0;
          return n;
        });
      }
    } else {
      count.template Each<false>(arg, [](const Value&, KeyCount* n) {
        if (n != nullptr) ++*n;
        return true;
      });
    }
  } else {
    count.template Each<true>(arg, [](const Value&, KeyCount* n) {
      if (n != nullptr) ++*n;
      return true;
    });
  }
  ValueList out;
  const bool within = count.template Each<false>(list, [&](const Value& v, KeyCount* n) {
    if (n == nullptr || *n == 0) return true;
    if (*n > most - out.size()) return false;
    if (*n == 1) {
      out.push_back(v);
    } else {
      out.insert(out.end(), *n, v);
    }
    return true;
  });
  if (!within) return std::nullopt;
  return out;
}

// The elements of `arg` that no element of `list` accounts for, in order:
// each element of `list` takes the first element of `arg` equal to it that
// no earlier one took. Of the elements of `arg` with one key, those of
// `list` with that key thus take the first ones: counts per key are all it
// takes.
template <class Keys>
ValueList Uncovered(const ValueList& list, const ValueList& arg) {
  if (list.size() < arg.size()) {
    KeyTable<Keys, KeyCount> takers(list.size());  // elements of `list` per key, not yet used
    size_t left = 0;
    takers.template Each<true>(list, [&](const Value&, KeyCount* n) {
      if (n != nullptr) {
        ++*n;
        ++left;
      }
      return true;
    });
    // Room for the whole argument at once: what is left is at most that.
    ValueList rest;
    rest.reserve(arg.size());
    size_t i = 0;
    uint64_t bytes = 0;
    for (; i < arg.size() && left > 0; ++i) {
      std::optional<typename Keys::Key> k = Keys::Read(arg[i]);
      if (k) bytes += Keys::Bytes(*k);
      KeyCount* n = k ? takers.Find(*k) : nullptr;
      if (n != nullptr && *n > 0) {
        --*n;
        --left;
      } else {
        rest.push_back(arg[i]);
      }
    }
    meter::Hashed(i);
    meter::Scanned(bytes);
    rest.insert(rest.end(), arg.begin() + static_cast<std::ptrdiff_t>(i), arg.end());
    return rest;
  }
  if (arg.size() <= FewKeys<Keys>::kMax) {
    // Each element of `list` takes the first key left equal to its own, up
    // to the element that takes the last one.
    FewKeys<Keys> open(arg);
    const size_t keys = open.size();
    const uint64_t key_bytes = open.bytes();
    uint32_t taken = 0;  // by place in `arg`
    const auto end = list.end();
    auto v = list.begin();
    for (; v != end && open.size() > 0; ++v) {
      std::optional<typename Keys::Key> k = Keys::Read(*v);
      if (!k) continue;
      if (size_t j = open.Find(*k); j < open.size()) {
        taken |= uint32_t{1} << open.place(j);
        open.Erase(j);
      }
    }
    const auto read = static_cast<uint64_t>(v - list.begin());
    meter::Walked(read * keys);
    meter::Scanned(read * key_bytes);
    ValueList rest;
    rest.reserve(arg.size() - static_cast<size_t>(std::popcount(taken)));
    for (size_t i = 0; i < arg.size(); ++i) {
      if (((taken >> i) & 1) == 0) rest.push_back(arg[i]);
    }
    return rest;
  }
  KeyTable<Keys, KeyCount> open(arg.size());  // elements of `arg` per key, not yet taken
  open.template Each<true>(arg, [](const Value&, KeyCount* n) {
    if (n != nullptr) ++*n;
    return true;
  });
  size_t taken = 0;
  open.template Each<false>(list, [&](const Value&, KeyCount* n) {
    if (n != nullptr && *n > 0) {
      --*n;
      ++taken;
    }
    return taken < arg.size();
  });
  // What is left of a key are its last elements: walked from the end, the
  // first ones met.
  ValueList rest(arg.size() - taken);
  size_t left = rest.size();
  open.template Each<false, true>(arg, [&](const Value& a, KeyCount* n) {
    if (left == 0) return false;
    if (n == nullptr || *n > 0) {
      if (n != nullptr) --*n;
      rest[--left] = a;
    }
    return true;
  });
  return rest;
}

// Whether every element of `list` equals some element of `arg`; false at
// once for an element that equals nothing.
template <class Keys>
bool AllFound(const ValueList& list, const ValueList& arg) {
  if (list.size() < arg.size()) {
    KeyTable<Keys, bool> sought(list.size());
    if (!sought.template Each<true>(list, [](const Value&, bool* f) { return f != nullptr; })) return false;
    return MarkFound<Keys, true>(sought, arg) == 0;
  }
  if (arg.size() <= FewKeys<Keys>::kMax) {
    const FewKeys<Keys> within(arg);
    const auto end = list.end();
    auto v = list.begin();
    for (; v != end; ++v) {
      std::optional<typename Keys::Key> k = Keys::Read(*v);
      if (!k || within.Find(*k) == within.size()) break;
    }
    const bool all = v == end;
    const auto read = static_cast<uint64_t>(v - list.begin()) + (all ? 0 : 1);
    meter::Walked(read * within.size());
    meter::Scanned(read * within.bytes());
    return all;
  }
  // The argument is grouped and the receiver walked up to its first
  // element found nowhere. Grouping costs the argument's length, so as many
  // receiver elements are looked at first: one among them that equals
  // nothing answers without it, as the pairwise loop would.
  meter::Walked(arg.size());
  for (size_t i = 0; i < arg.size(); ++i) {
    if (!Keys::Read(list[i])) return false;
  }
  KeyTable<Keys, bool> within(arg.size());
  within.template Each<true>(arg, [](const Value&, bool*) { return true; });
  return within.template Each<false>(list, [](const Value&, bool* f) { return f != nullptr; });
}

}  // namespace llx::builtins
