/*
 * Checks the string-keyed Map first from one thread, covering plain access, the conditional
 * operations and a Range that edits the map, and then from sixteen threads racing to store the
 * same key.
 */
#include "utils/syncx/map.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace syncx {
namespace {

TEST(MapTest, GetAndSet) {
  Map<std::shared_ptr<int>> m;
  auto [missing, found] = m.Get("k");
  EXPECT_FALSE(found);
  EXPECT_EQ(missing, nullptr);

  auto first = std::make_shared<int>(1);
  auto second = std::make_shared<int>(2);
  m.Set("k", first);
  m.Set("k", second);
  auto [v, ok] = m.Get("k");
  EXPECT_TRUE(ok);
  EXPECT_EQ(v, second);
  // Only the test's own pointer may be left; a count of 2 would mean the map still holds the
  // overwritten value.
  EXPECT_EQ(first.use_count(), 1) << "the replaced value is dropped";
  EXPECT_EQ(m.Size(), 1u);
}

TEST(MapTest, ConditionalOperations) {
  Map<int> m;
  // The pair holds the value now in the map and whether it was there before, so the second call
  // gets 1 back and its 2 is discarded.
  EXPECT_EQ(m.LoadOrStore("a", 1), std::make_pair(1, false));
  EXPECT_EQ(m.LoadOrStore("a", 2), std::make_pair(1, true));

  EXPECT_FALSE(m.CompareAndSwap("a", 5, 6));
  EXPECT_FALSE(m.CompareAndSwap("nope", 1, 6));
  EXPECT_TRUE(m.CompareAndSwap("a", 1, 3));
  EXPECT_EQ(m.Load("a"), 3);

  EXPECT_EQ(m.Swap("a", 4), 3);
  EXPECT_EQ(m.Swap("b", 9), std::nullopt);

  EXPECT_FALSE(m.CompareAndDelete("a", 3));
  EXPECT_TRUE(m.CompareAndDelete("a", 4));
  EXPECT_EQ(m.Load("a"), std::nullopt);

  EXPECT_EQ(m.LoadAndDelete("b"), 9);
  EXPECT_EQ(m.LoadAndDelete("b"), std::nullopt);
  m.Store("c", 1);
  m.Delete("c");
  m.Delete("c");
  EXPECT_EQ(m.Size(), 0u);
}

TEST(MapTest, RangeMayChangeTheMapAndStopsEarly) {
  Map<int> m;
  for (int i = 0; i < 10; i++) m.Set(std::to_string(i), i);
  int seen = 0;
  m.Range([&](const std::string& k, const int&) {
    m.Delete(k);  // would deadlock if the walk held the lock
    m.Set("new" + k, 1);
    // The fourth call returns false and ends the walk. Each call removes one key and adds one, so
    // the size stays 10.
    return ++seen < 4;
  });
  EXPECT_EQ(seen, 4);
  EXPECT_EQ(m.Size(), 10u);
  m.Clear();
  EXPECT_EQ(m.Size(), 0u);
}

TEST(MapTest, ConcurrentLoadOrStoreHasOneWinner) {
  Map<std::shared_ptr<int>> m;
  constexpr int kThreads = 16;
  // Sized before the threads start, so each writes only its own slot and needs no lock; the slots
  // are read after the joins.
  std::vector<std::shared_ptr<int>> got(kThreads);
  std::atomic<int> losers{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      auto [v, loaded] = m.LoadOrStore("key", std::make_shared<int>(t));
      if (loaded) losers++;
      got[t] = v;
      m.Set("other" + std::to_string(t % 3), v);
      (void)m.Get("other0");
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(losers.load(), kThreads - 1);
  for (const auto& v : got) EXPECT_EQ(v, got[0]);
}

}  // namespace
}  // namespace syncx
