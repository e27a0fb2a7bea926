#include "providers-sdk/v1/util/memoize/memoize.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace memoize {
namespace {

using namespace std::chrono_literals;

// A clock the test moves by hand.
struct FakeClock {
  std::atomic<Clock::rep> ticks{Clock::now().time_since_epoch().count()};
  Clock::time_point operator()() const { return Clock::time_point(Clock::duration(ticks.load())); }
  void Advance(Clock::duration d) { ticks += d.count(); }
};

std::function<Computed()> Counting(std::atomic<int>* calls, std::string value) {
  return [calls, value] {
    ++*calls;
    return Computed{value, {}};
  };
}

std::string Text(const MemoResult& r) { return std::any_cast<std::string>(r.value); }

TEST(MemoizeTest, SimultaneousCallsShareOneComputation) {
  goCache cache(3h, 6h);
  // The computation holds on a while after the second caller set off, but
  // a busy machine may still keep that caller away until it is over: the
  // late caller then takes the stored value, or, when it looked before the
  // value was stored, computes on its own, both right. So the race is run
  // again until the second caller came in time once.
  bool shared_once = false;
  for (int attempt = 0; attempt < 20 && !shared_once; ++attempt) {
    const std::string key = "k" + std::to_string(attempt);
    std::atomic<int> calls{0};
    std::atomic<int> arrived{0};
    auto slow = [&] {
      ++calls;
      while (arrived.load() < 2) std::this_thread::yield();
      std::this_thread::sleep_for(100ms);
      return Computed{std::string("v"), {}};
    };
    MemoResult a, b;
    std::thread ta([&] {
      arrived++;
      a = cache.Memoize(key, slow);
    });
    std::thread tb([&] {
      arrived++;
      b = cache.Memoize(key, slow);
    });
    ta.join();
    tb.join();
    EXPECT_EQ(Text(a), "v");
    EXPECT_EQ(Text(b), "v");
    EXPECT_FALSE(a.cached && b.cached) << "one of them computed";
    shared_once = calls.load() == 1 && !a.cached && !b.cached;

    int before = calls.load();
    MemoResult c = cache.Memoize(key, slow);
    EXPECT_TRUE(c.cached);
    EXPECT_EQ(Text(c), "v");
    EXPECT_EQ(calls.load(), before);
  }
  EXPECT_TRUE(shared_once) << "the second caller never shared the running computation";
}

TEST(MemoizeTest, FailuresAreNotStored) {
  goCache cache(3h, 6h);
  int calls = 0;
  auto failing = [&] {
    ++calls;
    return Computed{{}, multierr::New("boom")};
  };
  MemoResult r = cache.Memoize("k", failing);
  EXPECT_EQ(r.error.Text(), "boom");
  EXPECT_FALSE(r.cached);
  r = cache.Memoize("k", failing);
  EXPECT_EQ(r.error.Text(), "boom");
  EXPECT_EQ(calls, 2);
}

TEST(MemoizeTest, ValuesExpireAtLookupBeforeAnySweep) {
  FakeClock clock;
  goCache cache(3h, 6h, [&] { return clock(); });
  std::atomic<int> calls{0};
  EXPECT_FALSE(cache.Memoize("k", Counting(&calls, "one")).cached);

  clock.Advance(3h);
  MemoResult r = cache.Memoize("k", Counting(&calls, "two"));
  EXPECT_TRUE(r.cached) << "valid up to the expiry instant itself";
  EXPECT_EQ(Text(r), "one");

  clock.Advance(1s);
  r = cache.Memoize("k", Counting(&calls, "two"));
  EXPECT_FALSE(r.cached);
  EXPECT_EQ(Text(r), "two");
  EXPECT_EQ(calls.load(), 2);
}

TEST(MemoizeTest, StoreIsCreatedLazilyAndDroppedByFlush) {
  goCache cache(3h, 6h);
  EXPECT_FALSE(cache.HasStorage());
  cache.Flush();  // never used: nothing to do
  EXPECT_FALSE(cache.HasStorage());

  std::atomic<int> calls{0};
  cache.Memoize("k", Counting(&calls, "v"));
  EXPECT_TRUE(cache.HasStorage());
  cache.Flush();
  EXPECT_FALSE(cache.HasStorage());

  MemoResult r = cache.Memoize("k", Counting(&calls, "v"));
  EXPECT_FALSE(r.cached) << "a flushed key is computed again";
  EXPECT_EQ(calls.load(), 2);
  EXPECT_TRUE(cache.HasStorage());
}

TEST(MemoizeTest, FlushDuringAComputationLosesOnlyThatResult) {
  goCache cache(3h, 6h);
  std::mutex mu;
  std::condition_variable cv;
  bool started = false, flushed = false;
  MemoResult r;
  std::thread t([&] {
    r = cache.Memoize("k", [&] {
      std::unique_lock l(mu);
      started = true;
      cv.notify_all();
      cv.wait(l, [&] { return flushed; });
      return Computed{std::string("late"), {}};
    });
  });
  {
    std::unique_lock l(mu);
    cv.wait(l, [&] { return started; });
  }
  cache.Flush();
  {
    std::lock_guard l(mu);
    flushed = true;
  }
  cv.notify_all();
  t.join();
  EXPECT_FALSE(r.error) << "the call does not fail";
  EXPECT_EQ(Text(r), "late");
  EXPECT_FALSE(cache.HasStorage()) << "the late result went into the dropped store";
  std::atomic<int> calls{0};
  EXPECT_FALSE(cache.Memoize("k", Counting(&calls, "new")).cached);
}

TEST(MemoizeTest, DifferentKeysComputeInParallel) {
  goCache cache(3h, 6h);
  std::mutex mu;
  std::condition_variable cv;
  bool b_ran = false;
  bool a_saw_b = false;
  std::thread ta([&] {
    cache.Memoize("a", [&] {
      std::unique_lock l(mu);
      a_saw_b = cv.wait_for(l, 10s, [&] { return b_ran; });
      return Computed{1, {}};
    });
  });
  std::thread tb([&] {
    cache.Memoize("b", [&] {
      std::lock_guard l(mu);
      b_ran = true;
      cv.notify_all();
      return Computed{2, {}};
    });
  });
  ta.join();
  tb.join();
  EXPECT_TRUE(a_saw_b);
}

TEST(MemoizeTest, ThrowingComputationFreesItsKey) {
  goCache cache(3h, 6h);
  EXPECT_THROW(cache.Memoize("k", []() -> Computed { throw std::runtime_error("x"); }), std::runtime_error);
  std::atomic<int> calls{0};
  MemoResult r = cache.Memoize("k", Counting(&calls, "v"));
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(Text(r), "v");
}

TEST(ExpiringStoreTest, SweeperRemovesExpiredEntries) {
  FakeClock clock;
  ExpiringStore store(5ms, [&] { return clock(); });
  store.Set("old", 1, 1h);
  store.Set("new", 2, 5h);
  clock.Advance(2h);
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (store.Size() != 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(store.Size(), 1u);
  std::any v;
  EXPECT_TRUE(store.Get("new", &v));
  EXPECT_FALSE(store.Get("old", &v));
  store.Stop();
  store.Stop();
}

}  // namespace
}  // namespace memoize
