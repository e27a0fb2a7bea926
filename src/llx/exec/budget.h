// The bounds of executed code: what one step of a query may do, and what
// the whole execution and the process may hold. docs/bounds.md gives the
// design and its figures; docs/glossary.md the words. The prices of work
// are named once, in the namespace `price` below.
//
// Every step of the entry block has a StepMeter of its own, and the
// thread that works for a step charges what it did to that meter
// (Metered). The counts are taken where the work happens (llx/meter.h: the
// value constructors, the shared walkers and scanners) and here, at a run's
// start. So a run woken later on another thread charges the step that
// started it.
//
// A thread keeps what it did since it last charged in counts of its own,
// and charges them when it changes meters, so the hot paths touch no shared
// memory. The loops that count also poll: every kPoll units of their work
// the thread charges its meter and asks whether the step is over. Once it
// is, the thread is halted, its loops return at once, and the executor
// refuses what the call returned before anything stores it.
//
// An end (a cancel, the processor time, the deadline, the process's
// memory) sets one flag of the execution. A run's and a step's start only
// load that flag; every kClockTicks of them, and at each poll, the thread
// also reads its own processor clock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "llx/meter.h"
#include "llx/value.h"
#include "utils/multierr/error.h"

namespace llx::exec {

// The prices of work, in units of a sixteenth of a nanosecond of this
// machine (gcc -O2; bench/llx/meter_bench.cc times each kind against what
// it is charged). One place names them:
namespace price {
// A block run: its executor and tables, its walk, its report to the
// collector (a where over a million delivered ints takes about a second).
inline constexpr uint64_t kRun = 16 * 1000;
// A run's tables beyond what its price covers: each table of a run has a
// slot for every chunk of its block, made and released in every run, which
// a run's price covers up to kChunksInRun chunks; each chunk beyond costs
// as much as kChunkWalks values walked (320 ns: a run of a block of 100,000
// chunks takes about 33 ms).
inline constexpr uint64_t kChunksInRun = 16;
inline constexpr uint64_t kChunkWalks = 40;
// A block call's set-up: its collector and completion, and the value it
// makes of its runs (a filter that runs itself spends as much on its calls
// as on its runs).
inline constexpr uint64_t kCall = 16 * 1000;
// A shared value allocated (a list, a map, a text of its own), allocated
// and freed: a text of 40 bytes takes about 250 ns, in two blocks.
inline constexpr uint64_t kPayload = 16 * 200;
// A value placed in a new list or map: 10 ns, fresh memory touched
// included.
inline constexpr uint64_t kValue = 16 * 10;
// A byte allocated for a text or a key: a large text is fresh memory, a
// nanosecond a byte.
inline constexpr uint64_t kByte = 16;
// A value visited by a walk or compared (a list equal to another, value by
// value, through the kinds of each).
inline constexpr uint64_t kWalked = 16 * 8;
// A value hashed into a table or looked up in one: a table of a million
// keys is larger than the caches, and each key misses at least once.
inline constexpr uint64_t kHashed = 16 * 200;
// A text byte read by a search, a cut or a hash.
inline constexpr uint64_t kScanned = 2;
// How much work a thread's loops do between two looks at its step's meter
// (llx/meter.h): a millisecond's worth, so that a call goes on for at most
// about that much beyond its step's allowance.
inline constexpr uint64_t kPoll = 16 * 1000 * 1000;
// A run kept after it ran for what may still be delivered to it: the time
// of keeping it (what a later delivery of each field it read reports
// again found, its place among the field's readers handed to its block
// call), and its record there (its number). What else it holds is counted
// as bytes made: the values its tables or a delivery's reports need, the
// record of a run kept by itself, or a run kept whole (a block call of its
// own under way), its executor and tables; as much, once, for the run whose
// block call's runs are kept, which hold it.
inline constexpr uint64_t kKeptRunBytes = 16;
inline constexpr uint64_t kKept = 16 * 500;
inline constexpr uint64_t kKeptWholeBytes = 3 * 1024;
// A report that a delivery makes again of a run kept for it, to its block
// call's collector: its place in the collector's queue, its slot found
// and compared, as as many values walked.
inline constexpr uint64_t kReportWalks = 8;
// A field of a resource watched (once for the execution, when a step first
// reads it; paid as given data, see StepWorkOf): the time of its
// registration (the reader's id made, the runtime's record, its first
// delivery), and the memory of the watch here and of the reader's id.
inline constexpr uint64_t kWatch = 16 * 6000;
inline constexpr uint64_t kWatchBytes = 1024;
// A resource created: a run's worth for the runtime, and the memory of its
// record there and of its fields' here, priced as bytes made.
inline constexpr uint64_t kResourceBytes = 2 * 1024;
// A value of a resource's arguments, written out for the runtime: a
// message and its texts, and the runtime's copy, as as many shared values
// allocated.
inline constexpr uint64_t kPayloadsPerArgValue = 4;
// What one given value, and one given byte of text, are worth in one pass:
// a run and a value made per value (a filter's run and its place in the
// result), a 12th of that per byte. A text cut into its shortest pieces
// (3 letters and a separator) and filtered or mapped is charged about
// 19,600 units a piece (the piece's run, its payload, its places in the
// cut and in the result, its bytes scanned), about 4,900 a byte given, 5,000
// where the lists are grown the most: the passes over its bytes cover that,
// with a tenth to spare, at any size.
inline constexpr uint64_t kGivenValue = kRun + kValue;
inline constexpr uint64_t kGivenByte = kGivenValue / 12;
}  // namespace price

// What `d` costs as work, in units. Inline, as the next two: a switch of
// meters, at every call a walk runs, prices what the thread did.
inline uint64_t WorkOf(const meter::Counts& d) {
  return d.runs * price::kRun + d.calls * price::kCall + d.payloads * price::kPayload + d.values * price::kValue +
         d.bytes * price::kByte + d.walked * price::kWalked + d.hashed * price::kHashed + d.scanned * price::kScanned +
         d.kept * price::kKept + d.watches * price::kWatch + d.steps * price::kRun + d.opaque;
}
// What of `d` its step pays from its own allowance: all but its watches and
// its own set-up. A field watched is given data, as its values are, and so
// is a step of the code: what watching a field and setting up a step of the
// entry block cost is paid from what the host gives (it counts in the
// execution's total and memory), so that work linear in the resources and
// fields given, and in the code's length, runs whole, whichever step reads
// them first and whenever they come.
inline uint64_t StepWorkOf(const meter::Counts& d) {
  return WorkOf(d) - d.watches * price::kWatch - d.steps * price::kRun;
}
// What `d` holds, in bytes (what it released counted off).
inline int64_t HeldOf(const meter::Counts& d) {
  const uint64_t made = d.payloads * meter::kPayloadBytes + d.values * meter::kValueBytes + d.bytes +
                        d.kept * price::kKeptRunBytes + d.watches * price::kWatchBytes;
  return static_cast<int64_t>(made) - static_cast<int64_t>(d.released);
}
// The counts of this thread since `mark`.
inline meter::Counts Since(const meter::Counts& m) {
  const meter::Counts& n = meter::Here();
  meter::Counts d;
  d.runs = n.runs - m.runs;
  d.calls = n.calls - m.calls;
  d.payloads = n.payloads - m.payloads;
  d.values = n.values - m.values;
  d.bytes = n.bytes - m.bytes;
  d.walked = n.walked - m.walked;
  d.hashed = n.hashed - m.hashed;
  d.scanned = n.scanned - m.scanned;
  d.kept = n.kept - m.kept;
  d.watches = n.watches - m.watches;
  d.steps = n.steps - m.steps;
  d.released = n.released - m.released;
  d.opaque = n.opaque - m.opaque;
  return d;
}

// What is over, if anything: the step's own allowance and floor, the
// execution's memory, the pool the steps draw their floors from, the
// execution's total of work; and what ends the whole execution: the
// memory of all the process's executions, a cancel, its processor time,
// its deadline, an allocation that failed outside its steps.
enum class Over : uint8_t {
  kNothing,
  kWork,
  kHeld,
  kPool,
  kTotal,
  kProcess,
  kCancelled,
  kProcessorTime,
  kDeadline,
  kNoMemory,
};

// A step's meter: the units charged to it so far, and once the step was
// found beyond its budget, what it was beyond: from then on it is refused
// (a run that made a value too many and was refused releases that value,
// which must not let the next run go on).
class StepMeter {
 public:
  uint64_t used() const { return used_.load(std::memory_order_relaxed); }
  void Charge(uint64_t units) { used_.fetch_add(units, std::memory_order_relaxed); }
  Over over() const { return over_.load(std::memory_order_relaxed); }
  void Refuse(Over over) { over_.store(over, std::memory_order_relaxed); }
  // What the step has drawn from the execution's pool so far.
  uint64_t drawn() const { return drawn_.load(std::memory_order_relaxed); }

 private:
  friend class Budget;
  std::atomic<uint64_t> used_{0};
  std::atomic<uint64_t> drawn_{0};
  std::atomic<Over> over_{Over::kNothing};
};

// The terms of an execution, as its host set them (see YxlExecutorV2).
struct BudgetTerms {
  uint64_t floor_runs = 0;
  uint64_t passes = 0;
  uint64_t heldBytes = 0;
  uint64_t resources = 0;
  uint64_t pool_runs = 0;
  uint64_t total_runs = 0;
  uint64_t process_bytes = UINT64_MAX;
  std::chrono::nanoseconds processorTime = std::chrono::nanoseconds::max();
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

// What the values of all the executions of the process hold, in bytes, as
// their budgets charged it (each execution gives back what it still held
// when its budget goes).
int64_t ProcessHeld();

// An execution's budget: its terms, what it was given and what it holds.
class Budget {
 public:
  Budget();
  // Gives back to the process what the execution still holds.
  ~Budget();
  Budget(const Budget&) = delete;
  Budget& operator=(const Budget&) = delete;

  // Once, before anything is charged.
  void Configure(const BudgetTerms& terms);

  // Adds `units` to what the execution was given; `nodes` is the size of
  // the given value, the largest of which widens the bound of values, and
  // `longest_text` its longest text, the longest of which widens the bound
  // of texts.
  void Give(uint64_t units, uint64_t nodes, uint64_t longest_text = 0);
  // The most units a step may use now: its own and a floor.
  uint64_t Allowance() const;
  // Adds `units` charged to any step to the execution's total.
  void Spend(uint64_t units) { spent_.fetch_add(units, std::memory_order_relaxed); }
  // The units charged to all the steps so far.
  uint64_t Spent() const { return spent_.load(std::memory_order_relaxed); }
  // The units drawn from the pool so far.
  uint64_t Drawn() const { return pooled_.load(std::memory_order_relaxed); }
  // The largest value given so far, in nodes written out.
  uint64_t LargestGiven() const { return largest_.load(std::memory_order_relaxed); }
  // The longest text given so far, in bytes.
  uint64_t LongestGivenText() const { return longest_text_.load(std::memory_order_relaxed); }
  // What the steps hold, in bytes, as charged so far; holding moves the
  // process's count too.
  int64_t Held() const { return held_.load(std::memory_order_relaxed); }
  void Hold(int64_t bytes);
  // Counts one resource created; false once more than the terms allow.
  bool Create();

  // Whether `step`, with `work` units and `held` bytes not charged yet, is
  // beyond what it may do or the execution beyond its memory or its total
  // (or was found so before), drawing from the pool what the step needs
  // beyond its own; a step found beyond stays refused, unless the question
  // is only whether it could (`latch` false: nothing is drawn). An
  // execution that ended refuses every step; one whose step would take the
  // process beyond its bound (`held` more while it is over) ends.
  Over Check(StepMeter& step, uint64_t work, int64_t held, bool latch = true);

  const BudgetTerms& terms() const { return terms_; }
  // The figures the errors name: the allowance in block runs, the memory
  // in bytes, the resources.
  uint64_t AllowedRuns() const { return Allowance() / price::kRun; }

  // What ended the execution (kNothing while it goes on). Needs no terms:
  // a step that no meter charges (a literal) looks at it too.
  Over Ended() const { return ended_.load(std::memory_order_relaxed); }
  // Ends the execution for `why`, unless it ended already (the first
  // reason stays); true when this call ended it. What is owed on its end
  // (the steps not done yet failed, OnEnd) is settled by the next thread
  // that stops working for the execution, or by Settle.
  bool End(Over why);
  // What settles the end, set before the execution starts.
  void OnEnd(std::function<void()> settle) { settle_ = std::move(settle); }
  void Settle();
  // Adds processor time spent on the execution's behalf.
  void AddTime(uint64_t nanos) { time_spent_.fetch_add(nanos, std::memory_order_relaxed); }
  uint64_t Time() const { return time_spent_.load(std::memory_order_relaxed); }
  // Ends the execution when it used more processor time than its terms
  // allow, or passed its deadline (needs the terms).
  void LookAtClocks();
  // Ends the execution when what it just charged as held took the process
  // beyond its bound.
  void Grew();

 private:
  // Whether the process may hold `held` bytes more, which this thread is
  // about to charge (all it made since it last charged, and what it asks
  // for); a large ask is counted for the process at once, until the thread
  // charges what it made, when it is one (`latch`).
  bool Reserve(int64_t held, bool latch);
  // Whether the step may have `need` units beyond its own, drawing what it
  // lacks from the pool when `draw`.
  bool Draw(StepMeter& step, uint64_t need, bool draw);

  BudgetTerms terms_;
  uint64_t floor_units_ = 0;
  uint64_t pool_units_ = 0;
  uint64_t total_units_ = 0;
  int64_t process_bytes_ = INT64_MAX;
  uint64_t time_allowed_ = UINT64_MAX;
  std::atomic<uint64_t> spent_{0};
  std::atomic<uint64_t> pooled_{0};
  std::atomic<uint64_t> given_{0};
  std::atomic<uint64_t> largest_{0};
  std::atomic<uint64_t> longest_text_{0};
  std::atomic<int64_t> held_{0};
  std::atomic<uint64_t> created_{0};
  std::atomic<Over> ended_{Over::kNothing};
  std::atomic<bool> owed_{false};
  std::function<void()> settle_;
  std::atomic<uint64_t> time_spent_{0};
};

// Makes `step` of `budget` the meter this thread charges, for the scope's
// life: what the thread did since it last charged goes to the meter it
// had, and what it does from now on to `step` (nothing is charged when
// either is null). Free when the thread charges `step` already.
class Metered {
 public:
  Metered(Budget* budget, StepMeter* step);
  ~Metered();
  Metered(const Metered&) = delete;
  Metered& operator=(const Metered&) = delete;

 private:
  Budget* budget_;
  StepMeter* step_;
  bool switched_ = false;
};

// The meter this thread charges (null when none).
StepMeter* CurrentStep();
// Whether the meter this thread charges is over, counting what the thread
// did since it last charged, and `values` values and `bytes` bytes more
// (meter.h: a value about to be built).
Over CheckCurrent(uint64_t values = 0, uint64_t bytes = 0, bool latch = true);
// What the step this thread works for is over, once its loops were halted
// (meter.h): the call that ran them fails with the budget's error whatever
// it returned. Nothing otherwise.
Over Halted();
// The bytes this thread holds by its counts (for a run to release what it
// made).
int64_t HeldHere();

// How many runs' and steps' starts go by between two looks at the clocks:
// a few hundred microseconds of runs.
inline constexpr uint32_t kClockTicks = 256;
// The starts left on this thread before it next looks at the clocks, and
// the look (which charges its time to the execution it works for).
extern thread_local constinit uint32_t tls_ticks [[gnu::tls_model("initial-exec")]];
[[gnu::noinline, gnu::cold]] void LookAtClocks();
inline void Tick() {
  if (--tls_ticks == 0) [[unlikely]] {
    LookAtClocks();
  }
}
// A step of `budget`'s execution starts: what ended the execution, if
// anything, after a look at the clocks now and then.
inline Over Starting(const Budget& budget) {
  Tick();
  return budget.Ended();
}
// The budget this thread works for (null when none).
const Budget* CurrentBudget();

}  // namespace llx::exec
