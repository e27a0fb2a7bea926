// The table that groups list elements by key (key_kinds.h), and the few
// keys of a short list compared one by one.
//
// Templates over the kind of key and the value kept per key: a probe is
// inlined into the loop of the operation that makes it, which is what the
// set operations cost on large lists.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "llx/builtins/key_kinds.h"
#include "llx/builtins/kit_text.h"
#include "llx/meter.h"
#include "llx/value.h"

namespace llx::builtins {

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

}  // namespace llx::builtins
