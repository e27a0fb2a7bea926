#include "llx/exec/budget.h"

#include <algorithm>

#include "llx/convert.h"
#include "llx/rawdata.h"

namespace llx::exec {

namespace {

uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
uint64_t SaturatingMul(uint64_t a, uint64_t b) { return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b; }

// The units of `v` as given, adding to `*units`; `*nodes` counts the values
// seen, and the walk stops once it passes `cap`. Below the depth values may
// have, what a value holds counts by its values alone.
void AddGiven(const Value& v, uint64_t cap, int depth, uint64_t* nodes, uint64_t* units) {
  if (*nodes > cap) return;
  if (depth >= kMaxValueDepth) {
    *nodes = SaturatingAdd(*nodes, v.written_nodes());
    *units = SaturatingAdd(*units, SaturatingMul(Budget::kNodeUnits, v.written_nodes()));
    return;
  }
  *nodes += 1;
  *units = SaturatingAdd(*units, Budget::kNodeUnits);
  if (auto text = v.text_or_bytes()) {
    *units = SaturatingAdd(*units, text->size());
  } else if (const ValueList* l = v.if_list()) {
    for (const Value& e : *l) {
      if (*nodes > cap) return;
      AddGiven(e, cap, depth + 1, nodes, units);
    }
  } else if (const ValueMap* m = v.if_map()) {
    for (const auto& [key, e] : *m) {
      if (*nodes > cap) return;
      *units = SaturatingAdd(*units, key.size());
      AddGiven(e, cap, depth + 1, nodes, units);
    }
  } else if (const IntValueMap* im = v.if_int_map()) {
    for (const auto& entry : *im) {
      if (*nodes > cap) return;
      AddGiven(entry.second, cap, depth + 1, nodes, units);
    }
  } else if (const RawData* d = v.if_data()) {
    AddGiven(d->value, cap, depth + 1, nodes, units);
  }
}

}  // namespace

void Budget::Configure(uint64_t floor_runs, uint64_t floor_nodes, uint64_t runs_per_value, uint64_t block_calls) {
  floorUnits_ = SaturatingMul(floor_runs, kRunUnits);
  buildFloorUnits_ = SaturatingMul(floor_nodes, kNodeUnits);
  perGivenUnit_ = SaturatingMul(SaturatingMul(runs_per_value, kRunUnits / kNodeUnits),
                                std::clamp<uint64_t>(block_calls, 1, kMostBlockCalls));
}

namespace {

// Adds `units` to `count`, saturating; the count after.
uint64_t Add(std::atomic<uint64_t>& count, uint64_t units) {
  uint64_t had = count.load(std::memory_order_relaxed);
  uint64_t now = SaturatingAdd(had, units);
  while (!count.compare_exchange_weak(had, now, std::memory_order_relaxed)) now = SaturatingAdd(had, units);
  return now;
}

}  // namespace

void Budget::Give(uint64_t units) { Add(given_, units); }

uint64_t Budget::Allowance() const {
  return SaturatingAdd(floorUnits_, SaturatingMul(given_.load(std::memory_order_relaxed), perGivenUnit_));
}

bool Budget::Within(uint64_t runs, uint64_t built) const {
  const uint64_t beyond_floor = built > buildFloorUnits_ ? built - buildFloorUnits_ : 0;
  return SaturatingAdd(runs, beyond_floor) <= Allowance();
}

bool Budget::ChargeRuns(uint64_t units) {
  const uint64_t runs = Add(runs_, units);
  return Within(runs, built_.load(std::memory_order_relaxed));
}

bool Budget::ChargeBuilt(uint64_t units) {
  const uint64_t built = Add(built_, units);
  return Within(runs_.load(std::memory_order_relaxed), built);
}

bool Budget::AffordsBuilt(uint64_t units) const {
  return Within(runs_.load(std::memory_order_relaxed), SaturatingAdd(built_.load(std::memory_order_relaxed), units));
}

uint64_t Budget::GivenUnits(const Value& v, uint64_t cap) {
  uint64_t nodes = 0, units = 0;
  AddGiven(v, cap, 0, &nodes, &units);
  return units;
}

uint64_t Budget::BuiltUnits(const Value& v, uint64_t cap) {
  if (v.given()) return 0;
  // Two levels down is where a block's value holds what its runs handed on
  // (block, entry, value): deeper, what is held counts as built.
  const uint64_t own = OwnNodes(v, cap, 3);
  uint64_t units = own > 1 ? SaturatingMul(kNodeUnits, own) : 0;
  if (auto text = v.text_or_bytes()) units = SaturatingAdd(units, text->size());
  return units;
}

uint64_t Budget::Units(uint64_t nodes, uint64_t text_bytes) {
  return SaturatingAdd(SaturatingMul(kNodeUnits, nodes), text_bytes);
}

}  // namespace llx::exec
