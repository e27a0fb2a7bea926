// Queries whose work or values would grow without end, and queries whose
// work follows their data: compiled code for the executor's tests, which run
// them small, and its benchmarks, which run them at the sizes that take
// seconds.
//
// Data a query works on comes from the fields of the resource "r" (id "1"),
// which its code creates with the global call "r"; `Serve` scripts a fake
// runtime to deliver each field as soon as it is watched, or the fields the
// query names in `later` after a while, on a thread of the runtime. A query
// may also create resources "r2" of arguments it computed, one per distinct
// arguments, each delivering the same fields.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "llx.pb.h"
#include "llx/rawdata.h"
#include "llx/testing/fake_runtime.h"
#include "llx/value.h"
#include "types/types.h"

namespace llx::testing {

struct Query {
  std::shared_ptr<const vindlux::llx::CodeV2> code;
  std::string checksum;  // of the value that tells how the query ended
  // The fields of "r": name to type and value.
  std::map<std::string, std::pair<types::Type, Value>> fields;
  // The fields of every "r2", named apart from those of "r", and how many
  // distinct "r2" the runtime has.
  std::map<std::string, std::pair<types::Type, Value>> madeFields;
  size_t madeMost = SIZE_MAX;
  // The checksums of steps beside the one `checksum` names, each a step of
  // the entry block of its own, whose values tell how each of them ended
  // (the builder says what each is).
  std::vector<std::string> beside;
  // The fields (of "r" or "r2") delivered `after` their watch on a thread
  // of the runtime; the others come before the watch returns.
  std::set<std::string> later;
  std::chrono::milliseconds after{0};
  // Fields of "r" that come many times: held until the execution's run
  // has returned (ReleaseHeld), then each value in turn, one after another
  // on a thread of the runtime (their values in `fields` give only their
  // types).
  std::map<std::string, std::vector<Value>> again;
  // The resources "x" in the list field "xs" of "r": how many (ids "0" on),
  // and for each of their fields its type and its value for the i-th.
  int64_t items = 0;
  std::map<std::string, std::pair<types::Type, Value (*)(int64_t)>> itemFields;
  // How many times each field in `later` comes, the same value each time.
  int times = 1;
  // When not 0, the fields in `later` are held until the execution's run
  // has returned, then come from this many threads, the watches shuffled
  // (ReleaseHeld), instead of `after` their watch.
  size_t heldThreads = 0;
};

// Scripts `runtime` to create "r" and the "r2" of `q`, and to deliver each
// field at once, or later as `q` says.
void Serve(FakeRuntime& runtime, const Query& q);
// Delivers what `q` holds until its execution's run has returned
// (Query::again, Query::heldThreads); nothing otherwise.
void ReleaseHeld(FakeRuntime& runtime, const Query& q);

// How a query ended, as one short text: "none", "error: <text>", or for a
// list "<size>: <first>..<last>" (nothing after the colon when empty), for
// a bool "true" or "false", for a text as an element of a list, each
// element an int, a quoted text ("<n bytes>" beyond 40 bytes) or
// "[<size>]" for a list. The value of a block of one entrypoint
// (`r { l }`) reads as that entrypoint's.
std::string Ending(const RawDataPtr& v);
// The first error, by code id, among the values last reported in `log`
// whose text holds `part`; empty when there is none.
std::string ErrorAmong(const std::vector<RawResult>& log, std::string_view part = "");
// Whether `text` holds one of the budget's errors: of a step's work, of the
// execution's memory, of its resources.
bool IsBudgetError(std::string_view text);
// The first of the budget's errors among the values last reported in
// `log`; empty when there is none.
std::string BudgetErrorAmong(const std::vector<RawResult>& log);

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

// ---- budget ---------------------------------------------------------------------------
// Work that follows what the query was given, however often its block calls
// pass over it: each runs whole. The checksum is of the last step named.

// `filters` wheres, each its own step and block, over the same n ints (the
// field "l", or a literal): the i-th (from 0) keeps the ints below
// n / 2 - i. The checksum is of the last; the others are entrypoints too.
Query SeparateFilters(int64_t n, int filters, bool literal);
// `l.where(x >= 0).map(x + 1).where(x > 0).map(x + 1).where(x > 1)
// .map(x + 1)` over the field "l" of n ints: the ints 3 to n + 2.
Query FilterChain(int64_t n);
// `l.map(x => [x, x, x, x, x]).flat().where(x >= 0)` over the field "l" of
// n ints: each int five times.
Query FlatOfFives(int64_t n);
// `t.lines().where(x.length > 3)` over the field "t", a text of `bytes`
// bytes (line feeds included) in `lines` lines, an even number of them:
// alternately 2 bytes shorter and 2 longer than the average line, which
// must hold 2 bytes or more besides its line feed.
Query LongLines(int64_t bytes, int64_t lines);
// The field "l" of n ints handed on unchanged: `r { l }` (a block of one
// entry, the list), and `[r.l]`.
Query FieldInResourceBlock(int64_t n);
Query FieldInList(int64_t n);
// `[r.l, r.l]`: built of the field twice, so more than what was given.
Query FieldTwiceInList(int64_t n);
// A map over the ints 0 to maps - 1 (a literal) whose block filters the
// ints 0 to each - 1 (a literal of its own), keeping those below each / 2,
// beside a step that reads the field "l" of `field` ints, after the map in
// the code or before it.
Query MapOfFiltersBesideField(int64_t maps, int64_t each, int64_t field, bool field_first);

// Work that multiplies what the query was given, each value within the
// bounds: each must end at the budget's error.

// `[t, t, ...].map(x => x + x)`, the list of `texts` refs to t, a text of
// "ab" doubled k times (2^(k+1) bytes).
Query MapOfDoubledTexts(int64_t texts, int k);
// A where over the ints 0 to n - 1 whose block's value is `[big].flat()`,
// and a map over them whose block's value is `big + [1]`; big is [0, 1]
// doubled k times (2^(k+1) ints) in the entry block.
Query FilterOfFlatBig(int64_t n, int k);
Query MapOfGrownBig(int64_t n, int k);
// `texts` steps, each `split("")` of a text of its own, two letters doubled
// k times (2^(k+1) bytes) in the entry block: no block runs at all. The
// checksum is of the last split; which of them meets a bound or the budget
// depends on the order the entry block takes its entrypoints in.
Query SplitTexts(int texts, int k);
// A block of n that creates the resource "r2" of `n + 1`, reads its field
// "m" (`values` ints) and runs itself, through two ifs, over 2n and 2n + 1,
// from n = 1: every run makes a new resource. The runtime has `most` of
// them.
Query ResourcePerRun(int64_t values, size_t most);

// ---- cases found from outside ---------------------------------------------------------
// Shapes of queries that hosts run, each at the sizes a caller gives. Work
// that follows what was given, where the checksum's value is named; each
// comes back whole.

// `rules.where(x => cfg["zones"].length > 0)`: the field "rules" of `rules`
// ints, kept whole by a block that reads the member "zones" (`zones` texts)
// of the dict field "cfg" in every run.
Query FilterByConfig(int64_t rules, int64_t zones);
// `[0..n-1].map(x => d["items"].length)`, the dict field "d" whose member
// "items" holds `items` ints: n times `items`.
Query MapOfMemberLength(int64_t n, int64_t items);
// `t.lines().map(x => x.split(" "))` over the field "t", `lines` lines of
// "a b c d": a list of four texts per line.
Query SplitLines(int64_t lines);
// `filters` wheres over the member "items" (n ints) of the dict field "d",
// each its own step, the i-th (from 0) keeping the ints below n / 2 - i,
// and `d["items"].map(x => x + 1)`, whose value the checksum is of: the
// ints 1 to n.
Query MemberFilters(int64_t n, int filters);
// `l.where(x => x["a"] > n / 2 - 1).map(x => x["b"])` over the field "l",
// n dicts {"a": i, "b": 2i}: the ints n to 2n - 2, even.
Query DictsByMember(int64_t n);
// The builtin `id` over a delivered collection of n: "unique" and
// "duplicates" of the field "l", the ints i / 2 for i below n (each twice);
// "difference", "containsAll" and "containsNone" of "l" with the field "m",
// the n / 2 ints from n / 4 on; "keys" and "values" of the dict field "d",
// n entries "k<i>" of the int i.
Query OverDelivered(std::string_view id, int64_t n);
// The field "t", texts of 4 bytes ("abcd" and "wxyz" in turn) each but the
// last followed by a separator, (bytes + 1) / 5 of them, cut by
// `split(",")` or by `lines`, then `where(x => x == "abcd")`: every other
// piece.
Query FilterOfPieces(int64_t bytes, bool lines);
// `ll.where(x => x.where(y => y < each / 2).length > 0)` over the field
// "ll", `lists` lists of the ints 0 to each - 1: every list.
Query FilterOfFilters(int64_t lists, int64_t each);
// `[0..runs-1].where(x => r.f.length > 0)`, the field "f" of `values` ints
// read in every run: every int.
Query FieldReadPerRun(int64_t runs, int64_t values);

// Steps beside each other: whatever one of them does, the others' values
// are theirs.

// A where over the ints 0 to n - 1 (a literal) keeping those below n / 2,
// beside a where over [0, 1] whose filter runs the same where again (its
// checksum in `beside`), which the code holds before the filter or after
// it.
Query FilterBesideRunaway(int64_t n, bool runaway_first);
// Two maps over the ints 0 to maps - 1 (a literal), each with a block that
// filters the ints 0 to each - 1 (a literal of its own): the one the
// checksum is of keeps those below each / 2, the one in `beside` those
// below each / 2 - 1; `swapped` puts the second first in the code.
Query TwoMapsOfFilters(int64_t maps, int64_t each, bool swapped);

// Work that outgrows what the query was given, however little of it each
// value is: each must end with the budget's error (or a bound's, where
// said) among its values, the checksum of the step named.

// `B = { r.name; ["a", "b"].where(B) }`, started by `["s"].where(B)`: a
// filter that runs itself and reads the text field "name" in every run.
Query SelfFilterReadingField();
// `l = [0, 1]`, then `l = [l, l]` k times (list literals of two refs, each
// its own step), then `l == l`: each step doubles what the value is made
// of, written out; past the bound of values, its error.
Query PairDoublingsCompared(int k);
// `[t, t, ...].where(x => x.contains("zz"))`, the list of `runs` refs to
// t, "ab" doubled k times (2^(k+1) bytes): a scan of the whole text in
// every run, none of it given.
Query ScanOfDoubledText(int64_t runs, int k);
// `[0..runs-1].map(x => l.duplicates())`, l the ints [0, 1] doubled k
// times (2^(k+1) ints): every run hashes all of l.
Query DuplicatesOfDoubledList(int64_t runs, int k);
// `[0..runs-1].map(x => d.values)`, the dict field "d" of `entries`
// entries: every run makes a list of them all, which the map holds.
Query ValuesPerRun(int64_t runs, int64_t entries);
// A where over [0, 1] whose filter runs the same where again, beside a
// step that reads the text field "t" of `bytes` bytes and `calls` wheres
// over [0], each with a block of its own (all entrypoints).
Query SelfFilterBesideText(int64_t bytes, int calls);

// ---- fields delivered later, and fields read in every run ---------------------------
// What the runtime delivers later wakes each step and run waiting on it
// once, and a run that reads a field costs what it keeps of itself for the
// field's next delivery.

// `q` with the fields named delivered `after` the watch (on a thread of
// the runtime) instead of at once.
Query DeliveredLater(Query q, std::set<std::string> fields,
                     std::chrono::milliseconds after = std::chrono::milliseconds(200));
// `l.where(x => x == 5)` over the field "l" of n ints: the one 5.
Query FilterByLiteral(int64_t n);
// `l.where(x => s.name == "n")` over the field "l" of n ints, s the resource
// "r2" (of its own arguments: another resource than the "r" that delivers
// "l") whose text field "name" is "n": every int.
Query FilterByOtherField(int64_t n);

// ---- given texts and nesting ----------------------------------------------------------
// Texts the query is given count by their bytes wherever they sit, and
// widen the bound of texts by the longest of them; values nest only so
// deep.

// The field "t", `pieces` texts of 3 letters ("abc" and "xyz" in turn) each
// but the last followed by a separator: `t.lines().where(x != "b")` (every
// piece), or `t.split(",").map(x => x.length)` (a 3 for each).
Query ShortPieces(int64_t pieces, bool lines);
// `l.map(x => x.lines())` over the field "l", `texts` texts of `lines`
// lines of `letters` letters each, the lines apart by line feeds: a list
// of `lines` per text.
Query LinesOfEachText(int64_t texts, int64_t lines, int64_t letters);
// `d["text"].lines().where(x != "b")`, the member "text" of the dict field
// "d" `lines` lines of 7 letters and a line feed: every line.
Query LinesOfMember(int64_t lines);
// `t + "!"`, or `[t, "!"].join("")`, of the field "t" of `bytes` letters:
// one byte more than was given.
Query GivenTextGrown(int64_t bytes, bool join);
// `l = [0]`, then `l = [l]` `levels` times, each a list literal of one ref
// in a step of its own, then `l.flat()` (the checksum's, [0] within the
// bounds), and in `beside` the last `l` and `l == l`.
Query NestedLists(int levels);
// `levels` block calls, each `[0] { ... }` on a list of its own inside the
// block of the one before: the checksum's value nests as deep as block
// calls may.
Query NestedBlockCalls(int levels);

// ---- steps that add up, and work that grows with the code ---------------------------------
// Work beyond what the query was given, spread over many steps of the
// entry block or hidden in the code's length or a resource's arguments.

// `steps` steps of the entry block, each a where over [0, 1] whose filter
// runs the same where again; the checksum's is the last, `beside` the
// others.
Query RunawaySteps(int steps);
// `steps` steps, each a map over the same `maps` literals with the same
// block, which filters `each` literals, keeping those below each / 2
// (`maps` lists of each / 2 ints); the checksum's is the last, `beside` the
// others.
Query StepsOfMapsOfFilters(int steps, int64_t maps, int64_t each);
// `steps` steps, each `l.duplicates()` of its own list `l` of 2^k computed
// ints (`l = l + l` k times from [0, 1]); the checksum's is the last.
Query DuplicatesSteps(int steps, int k);
// A where over `n` literals whose block holds `padding` chunks (refs) that
// no run reads besides its filter: keeping those below n / 2, or, when
// `self`, running the same where again.
Query FilterOfLongBlock(int64_t n, int64_t padding, bool self);
// A map over `runs` literals whose block creates a resource "r2" of its
// element and of a literal list of `values` ints: a list of them.
Query ResourceOfListPerRun(int64_t runs, int64_t values);

// ---- many deliveries, many resources, many refs and many steps -------------------------
// Work that grows with what the query was given, however it comes: a field
// delivered many times, fields of many resources delivered in any order,
// a block call that names many steps, code of many steps. Each runs whole,
// or, where said, may end with the budget's error.

// The field "n" of "r" delivered `deliveries` times later (the ints 0 on),
// read by the step `r.n` (in `beside`, first), in each run of
// `[0..runs-1].map(x => r.n)` (second in `beside`) and of
// `[0..runs-1].map(x => x + r.n)` (the checksum's). With `list`, the field
// "l" instead, the lists [0], [0, 1], ... one longer each time, and the
// maps `x => r.l` and `x => x + r.l.length`. The field reports its last
// value, and so the first map; the second keeps what its runs read first.
Query FieldDeliveredManyTimes(int64_t deliveries, int64_t runs, bool list);
// `r.xs.where(x => x.b == 3 && x.c != "skip" && x.a >= 0)` (or, not
// `three`, `x.a >= 0`) over the list field "xs" of n resources "x", the
// i-th of which has a = i, b = i % 7 and c "skip" when i % 5 is 0, else
// "keep".
Query ManyResources(int64_t n, bool three);
// `q` with the fields of its items held until its run has returned, then
// delivered `times` times each from `threads` threads in any order.
Query ItemFieldsLater(Query q, int times, size_t threads = 4);
// `[0..runs-1].where(x >= 0)` whose call names, after its block, `refs`
// literal steps of the entry block (as compiled code names what a block
// uses): every int.
Query BlockCallNamingRefs(int64_t runs, int64_t refs);
// `steps` literal steps, each an entrypoint (in `beside`, but for the
// first one), then `[0..9].where(x < 5)`, the checksum's.
Query ManyLiteralSteps(int64_t steps);

// ---- one call cut short ---------------------------------------------------------------
// One call that does far more than its step may, in one step: a text `t`
// of `bytes` bytes (a power of two; computed by doubling a letter, or the
// field "t" when `delivered`), and `refs` refs to a text made of it. Each
// ends with the budget's error whatever the call returns.
enum class LongCall {
  kCompare,  // [u, u, ...] == [u, ..., u, v]: u is t + "x", v is t + "y"
  kHash,     // [t, t, ...].unique()
  kScan,     // u.in([v, v, ...])
  kFind,     // t.find(/a[^c]*c|a/) over a t of "a": each search reads to the end
  kPattern,  // t.contains(/a[ab]{m}c/), m `refs`, over a t of "a" and "b"
};
Query LongCallOver(LongCall call, int64_t bytes, int64_t refs, bool delivered);
// Every run of a map over the texts "0" to `runs` - 1 compiles a pattern,
// `$regex(x + "(a{1000})"...)` with `repeats` groups (one of its own in
// each run), or the same `$regex("(a{1000})"...)` in each when not
// `distinct`, and searches "ab" with it; `repeats` large, the pattern is
// beyond what RE2 may compile.
Query PatternPerRun(int64_t runs, int repeats, bool distinct = true);
// `t.find(/\d+/)` (or `t.contains(/foo.*bar/)` when not `find`) over the
// field "t" of `bytes` bytes, "1234567 " repeated: every 8 bytes a match.
Query PatternOverDigits(int64_t bytes, bool find);
// `steps` steps, each `t.contains(/a[ab]{20}c|zz<i>/)` (a pattern of its
// own) over the field "t" of `bytes` letters "a" and "b"; the checksum's is
// the last, `beside` the others.
Query PatternSteps(int steps, int64_t bytes);

// ---- ends before the steps are done ----------------------------------------------------
// An execution ended by a cancel, its processor time, its deadline or the
// process's memory, or a step whose allocation fails.

// A call of the global `global` (of the test's or the benchmark's, given
// with the runtime's builtins: it ends the execution, or works until its
// step is halted, or throws), whose value the checksum is of, in one of
// three places. Beside it, in `beside`: the field "never" of "r", which a
// caller scripts never to come (Serve delivers it at once), and after it
// in the code, so walked first, the literal ints 0 to 2, done before the
// call.
enum class EndIn {
  kStep,      // a step of the entry block
  kDeep,      // the run of the innermost of `kEndDepth` nested wheres over [0]
  kDelivery,  // a step on the field "n" of "r" (the int 1), delivered `after` later
};
inline constexpr int kEndDepth = 8;
Query EndingCall(std::string_view global, EndIn where, std::chrono::milliseconds after = std::chrono::milliseconds(20));

// ---- engines fed in pieces ------------------------------------------------------------
// Calls that hand a whole text to code that counts nothing itself (ICU's
// case mapping) are fed to it a piece at a time.

// `steps` steps, the i-th `t.<method>() == "<i>"` (false: "upcase",
// "downcase", "camelcase", "trim"), of the same text t: `first` doubled k
// times in the entry block, from a literal or from the field "t" when
// `delivered`. Each call is a step of its own; upcase() of two invalid
// bytes (0xFF), each becoming U+FFFD, makes a text of 3 * 2^(k+1) bytes.
// The checksum's is the last comparison, `beside` the others.
Query TextMethodSteps(std::string_view method, int steps, int k, bool delivered = false,
                      const std::string& first = "\xff\xff");

}  // namespace llx::testing
