// Heap accounting for the peak figures of a benchmark program: while
// `counting` is set, every allocation through operator new adds its usable
// size to `live` and every release takes it off again; `peak` is the most
// `live` reached. Include it in one source file of the program: it replaces
// the global operator new and delete.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace heap {
std::atomic<bool> counting{false};
std::atomic<int64_t> live{0};
std::atomic<int64_t> peak{0};

void Account(void* p, bool allocated) {
  if (p == nullptr || !counting.load(std::memory_order_relaxed)) return;
  const auto n = static_cast<int64_t>(malloc_usable_size(p));
  const int64_t now = live.fetch_add(allocated ? n : -n, std::memory_order_relaxed) + (allocated ? n : -n);
  int64_t seen = peak.load(std::memory_order_relaxed);
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

void* Allocate(size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  Account(p, true);
  return p;
}

void Release(void* p) {
  Account(p, false);
  std::free(p);
}

// The peak of heap memory that f() takes beyond what was live before it.
template <class F>
int64_t PeakOf(const F& f) {
  live = 0;
  peak = 0;
  counting = true;
  f();
  counting = false;
  return peak;
}
}  // namespace heap

void* operator new(size_t n) { return heap::Allocate(n); }
void* operator new[](size_t n) { return heap::Allocate(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return heap::Allocate(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { heap::Release(p); }
void operator delete[](void* p) noexcept { heap::Release(p); }
void operator delete(void* p, size_t) noexcept { heap::Release(p); }
void operator delete[](void* p, size_t) noexcept { heap::Release(p); }
