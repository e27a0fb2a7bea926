// The work one execution may do: what counts, what it is given for, and
// where it is charged.
//
// Work is counted in units. A run of a block call costs kRunUnits; every
// list, map or block value that the executor or a builtin builds costs
// kNodeUnits for each value it is made of as written out (the given values
// it holds count nothing: they pass through whole; a single scalar costs
// nothing beyond the run that made it), and a text it builds one unit per
// byte. Charged where it happens:
//   - a run, as its executor is made (YxlExecutorV2::newExecutor);
//   - a value a builtin row or a global function returns, a list literal
//     the executor resolves, and the value a block call's runs make once
//     they have all reported (blockExecutor::Built, triggerChain);
//   - the parts that "split", "lines" and "find" cut a text into, before
//     they are made (blockExecutor::WillBuild), so that a cut that cannot
//     be paid for is never made;
//   - a resource that the code creates from values it computed,
//     kMadeResourceUnits (blockExecutor::createResource): new work for the
//     runtime, whose fields widen nothing, and a run that watches them is
//     kept as long as the watch.
//
// The allowance grows with the code and with what the execution was given,
// never with what it computes: a floor any query may use (a number of
// runs, and apart from it, for values built only, one of the largest values
// the bounds allow), and for every
// unit given (kNodeUnits per value and one per text byte of the code's
// literals and properties, counted once, and of each field the runtime
// delivers, once at the largest value it brought) `runs per value` runs'
// worth for every block call in the code. So each block call may pass over
// all of the given data a few times, and a text counts by its size. A
// field of a resource the code created from values it computed gives
// nothing: otherwise each new resource would pay for the runs that made
// it.
//
// Thread-safe: the counts are atomics, charged from any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "llx/value.h"

namespace llx::exec {

class Budget {
 public:
  static constexpr uint64_t kRunUnits = 128;
  static constexpr uint64_t kNodeUnits = 16;
  static constexpr uint64_t kMadeResourceUnits = 32 * kRunUnits;

  // Block calls beyond this many widen the allowance no further: code is
  // outside input too, and padded with calls and literals it would
  // otherwise buy work by the square of its size.
  static constexpr uint64_t kMostBlockCalls = 64;

  // Sets the allowance's terms; called once, before anything is charged.
  // The floor is `floor_runs` runs, and `floor_nodes` values that only
  // what is built may use;
  // `block_calls` is the number of steps in the code that call a block (at
  // least one counts, at most kMostBlockCalls).
  void Configure(uint64_t floor_runs, uint64_t floor_nodes, uint64_t runs_per_value, uint64_t block_calls);

  // Adds `units` to what the execution was given.
  void Give(uint64_t units);
  // Charges `units` of runs (and watches), or of what is built; false when
  // the work done so far is beyond the allowance (the charge stands: the
  // work was done or is refused).
  bool ChargeRuns(uint64_t units);
  bool ChargeBuilt(uint64_t units);
  // Whether building `units` more would stay within the allowance now.
  bool AffordsBuilt(uint64_t units) const;
  // The allowance in runs, as the budget's error names it (the floor of
  // what is built apart).
  uint64_t AllowedRuns() const { return Allowance() / kRunUnits; }

  // What a value costs: as given (every value it is made of, every text
  // byte in it), and as built (its own values, and its bytes when it is
  // itself a text). Both stop counting past `cap` values.
  static uint64_t GivenUnits(const Value& v, uint64_t cap);
  static uint64_t BuiltUnits(const Value& v, uint64_t cap);
  // `nodes` values and `text_bytes` bytes, built.
  static uint64_t Units(uint64_t nodes, uint64_t text_bytes);

 private:
  uint64_t Allowance() const;
  // Whether `runs` and `built` units spent are within the allowance.
  bool Within(uint64_t runs, uint64_t built) const;

  uint64_t floorUnits_ = 0;
  uint64_t buildFloorUnits_ = 0;
  uint64_t perGivenUnit_ = 0;  // units allowed for each unit given
  std::atomic<uint64_t> given_{0};
  std::atomic<uint64_t> runs_{0};
  std::atomic<uint64_t> built_{0};
};

}  // namespace llx::exec
