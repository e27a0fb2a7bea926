#include "llx/exec/budget.h"

#include <malloc.h>
#include <time.h>

#include <algorithm>

namespace llx::exec {

namespace {

uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
uint64_t SaturatingMul(uint64_t a, uint64_t b) { return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b; }

// What all the executions' budgets hold together.
constinit std::atomic<int64_t> process_held{0};

// This thread's processor time, in nanoseconds.
uint64_t ThreadClock() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

// The meter this thread charges and its counts when it last charged, its
// processor clock when it last charged its time, and what it asked the
// process for and has not charged yet.
struct Current {
  Budget* budget = nullptr;
  StepMeter* step = nullptr;
  meter::Counts mark;
  uint64_t clock = 0;
  int64_t reserved = 0;
};
thread_local constinit Current tls_current;

// An ask of this many bytes or more is added to the process's count at
// once, until the thread charges what it made: executions that ask at the
// same moment cannot all pass the bound, each with a large value to make.
// A smaller one is only compared, which touches no shared memory.
constexpr int64_t kReservedFrom = int64_t{1} << 20;

// Charges what this thread did since its mark to the meter it charges, and
// marks where it is now; the bytes it charged as held.
int64_t Flush() {
  Current& c = tls_current;
  if (c.reserved != 0) {
    process_held.fetch_sub(c.reserved, std::memory_order_relaxed);
    c.reserved = 0;
  }
  const meter::Counts& now = meter::Here();
  int64_t charged = 0;
  if (c.step != nullptr) {
    meter::Counts d = Since(c.mark);
    // Most steps a walk passes (a literal, a ref) made nothing: their
    // meters are not touched.
    if (const uint64_t work = WorkOf(d); work != 0) {
      if (const uint64_t own = StepWorkOf(d); own != 0) c.step->Charge(own);
      c.budget->Spend(work);
    }
    if (const int64_t held = HeldOf(d); held != 0) {
      c.budget->Hold(held);
      charged = held;
    }
  }
  c.mark = now;
  return charged;
}

// Charges the processor time this thread spent since it last did to the
// execution it worked for meanwhile (none: it is only marked).
void ChargeTime(Current& c) {
  const uint64_t now = ThreadClock();
  if (c.budget != nullptr && now > c.clock) c.budget->AddTime(now - c.clock);
  c.clock = now;
}

// Charges this thread's time and, when a step is metered (the terms are
// set then), ends the execution past its processor time or its deadline.
void Look(Current& c) {
  tls_ticks = kClockTicks;
  ChargeTime(c);
  if (c.step != nullptr) c.budget->LookAtClocks();
}

// The poll of a thread whose loops have done about a millisecond of work
// since it last polled (meter.h): charges it, looks at the clocks, and
// whether its step is over, found so now or before.
bool PollStep() {
  Current& c = tls_current;
  if (c.step == nullptr) return false;
  if (Flush() > 0) c.budget->Grew();
  Look(c);
  return c.budget->Check(*c.step, 0, 0) != Over::kNothing;
}

bool Halts(const StepMeter* step) { return step != nullptr && step->over() != Over::kNothing; }

// The loops poll by the prices of what they count, every millisecond's
// worth.
[[maybe_unused]] const bool installed = [] {
  meter::Weights w;
  w.walked = price::kWalked;
  w.hashed = price::kHashed;
  w.scanned = price::kScanned;
  w.payload = price::kPayload;
  w.value = price::kValue;
  w.byte = price::kByte;
  meter::Install(w, &PollStep, price::kPoll);
  return true;
}();

}  // namespace

int64_t ProcessHeld() { return process_held.load(std::memory_order_relaxed); }

Budget::Budget() {
  // Executions side by side grow the allocator's heaps side by side. Each
  // of glibc's heaps beside the first (one per arena, up to 64 MiB) grows a
  // page at a time, each page a change of the process's memory map, which
  // holds up the page faults of every thread while it lasts: 16 runaways at
  // once took twice as long as 16 processes running one each. A heap made
  // whole at once (a pad of a heap's size) grows without that, and what is
  // freed at its top stays for the next value rather than going back page
  // by page. Setting the pad fixes the size from which a block is mapped
  // on its own at 128 KiB: it is set to 32 MiB, where the allocator's own
  // adaptive choice ends.
  static const bool tuned = [] {
    mallopt(M_TOP_PAD, 64 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    return true;
  }();
  (void)tuned;
}

Budget::~Budget() { process_held.fetch_sub(held_.load(std::memory_order_relaxed), std::memory_order_relaxed); }

void Budget::Configure(const BudgetTerms& terms) {
  terms_ = terms;
  floor_units_ = SaturatingMul(terms.floor_runs, price::kRun);
  pool_units_ = SaturatingMul(terms.pool_runs, price::kRun);
  total_units_ = SaturatingMul(terms.total_runs, price::kRun);
  process_bytes_ = static_cast<int64_t>(std::min<uint64_t>(terms.process_bytes, INT64_MAX));
  time_allowed_ = static_cast<uint64_t>(std::max<int64_t>(terms.processorTime.count(), 0));
}

void Budget::Hold(int64_t bytes) {
  held_.fetch_add(bytes, std::memory_order_relaxed);
  process_held.fetch_add(bytes, std::memory_order_relaxed);
}

void Budget::Grew() {
  if (ProcessHeld() > process_bytes_) End(Over::kProcess);
}

bool Budget::Reserve(int64_t held, bool latch) {
  // What the thread counted for the process already is in its count.
  int64_t& reserved = tls_current.reserved;
  const int64_t more = held - reserved;
  if (more < kReservedFrom || !latch) return ProcessHeld() + std::max<int64_t>(more, 0) <= process_bytes_;
  // Added first, compared after: of two asks at once, the second sees the
  // first.
  if (process_held.fetch_add(more, std::memory_order_relaxed) + more > process_bytes_) {
    process_held.fetch_sub(more, std::memory_order_relaxed);
    return false;
  }
  reserved = held;
  return true;
}

bool Budget::End(Over why) {
  Over none = Over::kNothing;
  if (!ended_.compare_exchange_strong(none, why, std::memory_order_acq_rel)) return false;
  owed_.store(true, std::memory_order_release);
  return true;
}

void Budget::Settle() {
  if (!owed_.load(std::memory_order_acquire) || !owed_.exchange(false, std::memory_order_acq_rel)) return;
  if (settle_) settle_();
}

void Budget::LookAtClocks() {
  if (Time() > time_allowed_) {
    End(Over::kProcessorTime);
  } else if (terms_.deadline != std::chrono::steady_clock::time_point::max() &&
             std::chrono::steady_clock::now() >= terms_.deadline) {
    End(Over::kDeadline);
  }
}

void Budget::Give(uint64_t units, uint64_t nodes, uint64_t longest_text) {
  uint64_t had = given_.load(std::memory_order_relaxed);
  while (!given_.compare_exchange_weak(had, SaturatingAdd(had, units), std::memory_order_relaxed)) {
  }
  auto raise = [](std::atomic<uint64_t>& most, uint64_t to) {
    uint64_t now = most.load(std::memory_order_relaxed);
    while (to > now && !most.compare_exchange_weak(now, to, std::memory_order_relaxed)) {
    }
  };
  raise(largest_, nodes);
  raise(longest_text_, longest_text);
}

uint64_t Budget::Allowance() const {
  return SaturatingAdd(floor_units_, SaturatingMul(given_.load(std::memory_order_relaxed), terms_.passes));
}

bool Budget::Create() { return created_.fetch_add(1, std::memory_order_relaxed) < terms_.resources; }

bool Budget::Draw(StepMeter& step, uint64_t need, bool draw) {
  if (need > floor_units_) return false;
  // Drawn in pieces that double up to a slice, so that a step needing a
  // little beyond its own takes a little and a runaway's every run does not
  // touch the pool; never more than a floor for one step.
  const uint64_t slice = floor_units_ / 64;
  uint64_t had = step.drawn_.load(std::memory_order_relaxed);
  while (need > had) {
    const uint64_t lacking = need - had;
    uint64_t pooled = pooled_.load(std::memory_order_relaxed);
    const uint64_t left = pool_units_ > pooled ? pool_units_ - pooled : 0;
    if (lacking > left) return false;
    if (!draw) return true;
    const uint64_t take = std::min({std::max(lacking, std::min(had, slice)), floor_units_ - had, left});
    if (pooled_.compare_exchange_weak(pooled, pooled + take, std::memory_order_relaxed)) {
      had = step.drawn_.fetch_add(take, std::memory_order_relaxed) + take;
    } else {
      had = step.drawn_.load(std::memory_order_relaxed);
    }
  }
  return true;
}

Over Budget::Check(StepMeter& step, uint64_t work, int64_t held, bool latch) {
  Over over = step.over();
  if (over != Over::kNothing) return over;
  const uint64_t used = SaturatingAdd(step.used(), work);
  const uint64_t own = SaturatingMul(given_.load(std::memory_order_relaxed), terms_.passes);
  if (over = Ended(); over != Over::kNothing) {
    // Whatever the step did, the execution is over.
  } else if (SaturatingAdd(Spent(), work) > total_units_) {
    over = Over::kTotal;
  } else if (used > own && !Draw(step, used - own, latch)) {
    over = used - own > floor_units_ ? Over::kWork : Over::kPool;
  } else if (Held() + held > static_cast<int64_t>(std::min<uint64_t>(terms_.heldBytes, INT64_MAX))) {
    over = Over::kHeld;
  } else if (held > 0 && !Reserve(held, latch)) {
    // Only a step that asks for more while the process is over: the
    // executions that hold what they have go on.
    if (!latch) return Over::kProcess;
    End(Over::kProcess);
    over = Ended();
  } else {
    return Over::kNothing;
  }
  if (latch) step.Refuse(over);
  return over;
}

Metered::Metered(Budget* budget, StepMeter* step) : budget_(budget), step_(step) {
  Current& c = tls_current;
  if (c.step == step && c.budget == budget) return;
  Flush();
  // The time so far was spent for the execution the thread worked for.
  if (c.budget != budget) ChargeTime(c);
  switched_ = true;
  budget_ = std::exchange(c.budget, budget);
  step_ = std::exchange(c.step, step);
  meter::Arm(step != nullptr, Halts(step));
}

Metered::~Metered() {
  if (!switched_) return;
  Flush();
  Current& c = tls_current;
  Budget* left = c.budget;
  if (left != budget_) ChargeTime(c);
  c.budget = budget_;
  c.step = step_;
  meter::Arm(step_ != nullptr, Halts(step_));
  // The thread stops working for the execution: what its end owes is
  // settled here, outside everything the thread did for it.
  if (left != nullptr && left != budget_) left->Settle();
}

StepMeter* CurrentStep() { return tls_current.step; }

const Budget* CurrentBudget() { return tls_current.budget; }

thread_local constinit uint32_t tls_ticks = kClockTicks;

void LookAtClocks() { Look(tls_current); }

Over CheckCurrent(uint64_t values, uint64_t bytes, bool latch) {
  const Current& c = tls_current;
  if (c.step == nullptr) return Over::kNothing;
  Tick();
  meter::Counts d = Since(c.mark);
  d.values += values;
  d.bytes += bytes;
  return c.budget->Check(*c.step, StepWorkOf(d), HeldOf(d), latch);
}

Over Halted() {
  if (!meter::Halted()) return Over::kNothing;
  const StepMeter* step = tls_current.step;
  const Over over = step != nullptr ? step->over() : Over::kNothing;
  return over != Over::kNothing ? over : Over::kWork;
}

int64_t HeldHere() { return HeldOf(meter::Here()); }

}  // namespace llx::exec
