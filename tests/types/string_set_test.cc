/*
 * Checks StringSet's basic operations, its iteration with a callback that changes the set, and its
 * use from several threads.
 */
#include "types/string_set.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace types {
namespace {

TEST(StringSet, StoreDeleteExistList) {
  StringSet s;
  EXPECT_FALSE(s.Exist("a"));
  s.Store("b");
  s.Store("a");
  // Storing "b" again must not list it twice, and List gives sorted order although "b" came first.
  s.Store("b");
  EXPECT_TRUE(s.Exist("a"));
  EXPECT_EQ(s.List(), (std::vector<std::string>{"a", "b"}));
  s.Delete("a");
  s.Delete("missing");
  EXPECT_FALSE(s.Exist("a"));
  EXPECT_EQ(s.List(), (std::vector<std::string>{"b"}));
}

TEST(StringSet, RangeStopsAndMayChangeTheSet) {
  StringSet s;
  for (const char* x : {"a", "b", "c"}) s.Store(x);
  std::vector<std::string> seen;
  s.Range([&](const std::string& x) {
    seen.push_back(x);
    s.Delete(x);  // must not deadlock
    // "a" returns true and goes on, "b" returns false and stops, so "c" is neither seen nor
    // deleted.
    return x != "b";
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(s.List(), (std::vector<std::string>{"c"}));
}

TEST(StringSet, ConcurrentUse) {
  StringSet s;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&s, t] {
      for (int i = 0; i < 200; i++) {
        std::string key = std::to_string(t) + ":" + std::to_string(i);
        s.Store(key);
        EXPECT_TRUE(s.Exist(key));
        if (i % 2 == 0) s.Delete(key);
        s.List();
      }
    });
  }
  for (auto& th : threads) th.join();
  // Each thread's prefix keeps its keys apart; of its 200 keys the 100 even ones are deleted,
  // which leaves 4 * 100 = 400.
  EXPECT_EQ(s.List().size(), 4u * 100);
}

}  // namespace
}  // namespace types
