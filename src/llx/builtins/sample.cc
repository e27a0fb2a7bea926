#include "llx/builtins/sample.h"

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "llx/meter.h"
#include "utils/syncx/mutex.h"

namespace llx::builtins {

namespace {

// A partial Fisher-Yates shuffle of 0..size-1: the first min(n, size)
// positions hold indexes drawn uniformly without replacement, in the order
// of drawing. One lock per sample, not per draw. Every index is written, so
// every element counts as walked.
std::vector<size_t> DrawIndexes(size_t size, int64_t n) {
  size_t want = n <= 0 ? 0 : std::min(size, static_cast<size_t>(n));
  meter::Walked(size);
  std::vector<size_t> idx(size);
  std::iota(idx.begin(), idx.end(), size_t{0});
  if (want == 0) return {};
  static syncx::Mutex mu;
  static std::mt19937_64 gen GUARDED_BY(mu) = [] {
    std::random_device rd;
    std::seed_seq seed{rd(), rd(), rd(), rd()};
    return std::mt19937_64(seed);
  }();
  {
    syncx::MutexLock lock(mu);
    for (size_t i = 0; i < want; ++i) {
      std::uniform_int_distribution<size_t> pick(i, size - 1);
      std::swap(idx[i], idx[pick(gen)]);
    }
  }
  idx.resize(want);
  return idx;
}

}  // namespace

ValueList _arraySample(const ValueList& list, int64_t n) {
  ValueList out;
  for (size_t i : DrawIndexes(list.size(), n)) out.push_back(list[i]);
  return out;
}

ValueMap _mapSample(const ValueMap& table, int64_t n) {
  std::vector<size_t> picked = DrawIndexes(table.size(), n);
  std::sort(picked.begin(), picked.end());
  std::vector<ValueMap::Entry> entries;
  entries.reserve(picked.size());
  for (size_t i : picked) entries.push_back(table.entries()[i]);
  return ValueMap::FromSorted(std::move(entries));
}

}  // namespace llx::builtins
