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
//
// A header of templates: each operation is instantiated for the kind of
// key its row compares by (key_kinds.h), in the file of that row.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "llx/builtins/collections.h"
#include "llx/builtins/key_kinds.h"
#include "llx/builtins/key_table.h"
#include "llx/builtins/kit_text.h"
#include "llx/meter.h"

namespace llx::builtins {

// Elements counted per key. A list has fewer than 2^32 elements (it would
// take 96 GiB, and one from the wire is bounded by its message's 2 GiB),
// and a count in 32 bits keeps a large table's slots at 16 bytes.
using KeyCount = uint32_t;

// Adds the keys key_of(0) .. key_of(n - 1) of n elements (each a
// std::optional of Keys::Key: none for an element that equals nothing) to
// `table` in order, calling on_key(i, entry, added) for each element with
// a key and on_none(i) for each without. The elements are counted as
// hashed whole before, so that a step that cannot afford them is halted
// at once, and the bytes of their keys a piece at a time; a halted
// thread's loop stops.
template <class Keys, class V, class KeyOf, class OnKey, class OnNone>
void AddInOrder(KeyTable<Keys, V>& table, size_t n, const KeyOf& key_of, const OnKey& on_key, const OnNone& on_none) {
  meter::Hashed(n);
  uint64_t bytes = 0;
  for (size_t i = 0; i < n && !meter::Halted(); ++i) {
    std::optional<typename Keys::Key> k = key_of(i);
    if (!k) {
      on_none(i);
      continue;
    }
    bytes += Keys::Bytes(*k);
    if (bytes >= kTextPiece) meter::Scanned(std::exchange(bytes, 0));
    auto [entry, added] = table.Add(*k);
    on_key(i, entry, added);
  }
  meter::Scanned(bytes);
}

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
