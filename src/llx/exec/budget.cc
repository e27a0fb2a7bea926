#include "llx/exec/budget.h"

#include <algorithm>

namespace llx::exec {

namespace {

uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
uint64_t SaturatingMul(uint64_t a, uint64_t b) { return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b; }

// The meter this thread charges and its counts when it last charged.
struct Current {
  Budget* budget = nullptr;
  StepMeter* step = nullptr;
  meter::Counts mark;
};
thread_local constinit Current tls_current;

// Charges what this thread did since its mark to the meter it charges, and
// marks where it is now.
void Flush() {
  Current& c = tls_current;
  const meter::Counts& now = meter::Here();
  if (c.step != nullptr) {
    meter::Counts d = Since(c.mark);
    // Most steps a walk passes (a literal, a ref) made nothing: their
    // meters are not touched.
    if (const uint64_t work = WorkOf(d); work != 0) {
      if (const uint64_t own = StepWorkOf(d); own != 0) c.step->Charge(own);
      c.budget->Spend(work);
    }
    if (const int64_t held = HeldOf(d); held != 0) c.budget->Hold(held);
  }
  c.mark = now;
}

// The poll of a thread whose loops have done about a millisecond of work
// since it last polled (meter.h): charges it, and whether its step is over,
// found so now or before.
bool PollStep() {
  Current& c = tls_current;
  if (c.step == nullptr) return false;
  Flush();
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

void Budget::Configure(const BudgetTerms& terms) {
  terms_ = terms;
  floorUnits_ = SaturatingMul(terms.floorRuns, price::kRun);
  poolUnits_ = SaturatingMul(terms.poolRuns, price::kRun);
  totalUnits_ = SaturatingMul(terms.totalRuns, price::kRun);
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
  raise(longestText_, longest_text);
}

uint64_t Budget::Allowance() const {
  return SaturatingAdd(floorUnits_, SaturatingMul(given_.load(std::memory_order_relaxed), terms_.passes));
}

bool Budget::Create() { return created_.fetch_add(1, std::memory_order_relaxed) < terms_.resources; }

bool Budget::Draw(StepMeter& step, uint64_t need, bool draw) {
  if (need > floorUnits_) return false;
  // Drawn in pieces that double up to a slice, so that a step needing a
  // little beyond its own takes a little and a runaway's every run does not
  // touch the pool; never more than a floor for one step.
  const uint64_t slice = floorUnits_ / 64;
  uint64_t had = step.drawn_.load(std::memory_order_relaxed);
  while (need > had) {
    const uint64_t lacking = need - had;
    uint64_t pooled = pooled_.load(std::memory_order_relaxed);
    const uint64_t left = poolUnits_ > pooled ? poolUnits_ - pooled : 0;
    if (lacking > left) return false;
    if (!draw) return true;
    const uint64_t take = std::min({std::max(lacking, std::min(had, slice)), floorUnits_ - had, left});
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
  if (SaturatingAdd(Spent(), work) > totalUnits_) {
    over = Over::kTotal;
  } else if (used > own && !Draw(step, used - own, latch)) {
    over = used - own > floorUnits_ ? Over::kWork : Over::kPool;
  } else if (Held() + held > static_cast<int64_t>(std::min<uint64_t>(terms_.heldBytes, INT64_MAX))) {
    over = Over::kHeld;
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
  switched_ = true;
  budget_ = std::exchange(c.budget, budget);
  step_ = std::exchange(c.step, step);
  meter::Arm(step != nullptr, Halts(step));
}

Metered::~Metered() {
  if (!switched_) return;
  Flush();
  tls_current.budget = budget_;
  tls_current.step = step_;
  meter::Arm(step_ != nullptr, Halts(step_));
}

StepMeter* CurrentStep() { return tls_current.step; }

Over CheckCurrent(uint64_t values, uint64_t bytes, bool latch) {
  const Current& c = tls_current;
  if (c.step == nullptr) return Over::kNothing;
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
