// Queries whose work or values would grow without end, and queries whose
// work follows their data: compiled code for the executor's tests, which run
// them small, and its benchmarks, which run them at the sizes that take
// seconds.
//
// Data a query works on comes from the fields of the resource "r" (id "1"),
// which its code creates with the global call "r"; `Serve` scripts a fake
// runtime to deliver each field as soon as it is watched.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "llx.pb.h"
#include "llx/testing/fake_runtime.h"
#include "llx/value.h"
#include "types/types.h"

namespace llx::testing {

struct Query {
  std::shared_ptr<const vindlux::llx::CodeV2> code;
  std::string checksum;  // of the value that tells how the query ended
  // The fields of "r": name to type and value.
  std::map<std::string, std::pair<types::Type, Value>> fields;
};

// Scripts `runtime` to create "r" and deliver each field of `q` at once.
void Serve(FakeRuntime& runtime, const Query& q);

// The ints 0 to n - 1, as a literal and as a value.
vindlux::llx::Primitive IntsLiteral(int64_t n);
Value IntsValue(int64_t n);

// ---- runaways -------------------------------------------------------------------------

// A where over the ints 0 to n - 1 whose filter block runs the same where
// again.
Query SelfFilter(int64_t n);
// `blocks` distinct blocks, each a where over [0, 1] in the next; the last
// one's filter is true.
Query NestedFilters(int blocks);
// A block whose two entrypoints each run the block itself through an `if`.
Query TwoIfs();

// ---- growth ---------------------------------------------------------------------------
// Values that double written out with each of k steps in the entry block,
// from "ab" for texts and [0, 1] for lists; the checksum is of the last
// step's value. Within the bounds, k steps make a text of 2^(k+1) bytes or
// a list of 2^(k+1) ints, unless said otherwise below.

// `t = t + t`.
Query TextDoublings(int k);
// `t = dict(t) + t`: the dict row of the concatenation.
Query DictTextDoublings(int k);
// `t = [t, t].join("")`.
Query JoinDoublings(int k);
// `l = l + l`.
Query ListDoublings(int k);
// `l = flat([l, l])`: a list literal of two refs, then "flat".
Query FlatDoublings(int k);
// `l = dict([l, l]).flat()`: the dict row of "flat".
Query DictFlatDoublings(int k);
// `l = l.map(x => [x, x]).flat()`.
Query MapFlatDoublings(int k);
// `l = l.containsNone(l)` from [0, 0]: each step squares the length, to
// 2^(2^k) zeros.
Query ContainsNoneSquarings(int k);
// `l = [l, l]`, then "recurse" over `dict(l)` with a filter that keeps
// every descendant: 2^(k+1) - 2 lists and 2^(k+1) ints.
Query RecurseOfDoublings(int k);
// A text of k doublings of "a\n" (2^(k+1) bytes, 2^k line feeds) cut into
// a list of texts: "split" at "" (one per character), "lines", or "find"
// of a pattern that matches the empty text (one per position); of the text
// itself or of `dict(t)`.
enum class Cutting { kSplit, kLines, kFind };
Query CutDoubledText(int k, Cutting how, bool dict);

// ---- data -----------------------------------------------------------------------------
// Each keeps the elements below half their count (RecurseDocument keeps
// all); the checksum is of the kept list (the list of kept lists, for
// MapOfFilters; the kept descendants, for RecurseDocument).

// The field "l" of n ints, itself the query's value.
Query DeliveredInts(int64_t n);
// An `if` whose single run filters n ints: a literal list, or the field "l".
Query FilterInIf(int64_t n, bool literal);
// `r { l.where(...) }`: the single run of a block on "r" filters its field
// "l" of n ints.
Query FilterInResourceBlock(int64_t n);
// The field "ll", `lists` lists of `each` ints, mapped to each list
// filtered.
Query MapOfFilters(int64_t lists, int64_t each);
// The dict field "d", a map of `keys` lists of `each` ints, and recurse
// over it with a filter that keeps every descendant.
Query RecurseDocument(int64_t keys, int64_t each);

}  // namespace llx::testing
