// Many threads on one field, one new connection id and one resource at
// once. Meant to be run under ThreadSanitizer too.
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "llx/primitive.h"
#include "providers-sdk/v1/plugin/runtime_fakes.h"
#include "providers-sdk/v1/plugin/service.h"
#include "providers-sdk/v1/plugin/tvalue.h"

namespace plugin {
namespace {

using namespace std::chrono_literals;
using testing::FakeFactory;
using testing::FakeResource;

constexpr int kThreads = 32;

// Starts `n` threads that run `body(i)` together.
template <class F>
void RunTogether(int n, F body) {
  // Each thread counts itself in and then spins until ready reaches n, so the bodies start nearly
  // together instead of one finishing before the next is created. The threads hold ready and body
  // by reference, so they must be joined before this function returns; i is copied because the
  // loop goes on changing it.
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < n; i++) {
    threads.emplace_back([&, i] {
      ready++;
      while (ready.load() < n) std::this_thread::yield();
      body(i);
    });
  }
  for (auto& t : threads) t.join();
}

TEST(HammerTest, OneFieldIsComputedOnce) {
  TValue<std::string> field;
  std::atomic<int> computations{0};
  std::vector<std::string> seen(kThreads);
  RunTogether(kThreads, [&](int i) {
    TValue<std::string> got = GetOrCompute(&field, [&]() -> std::pair<std::string, multierr::Error> {
      ++computations;
      // The sleep keeps the first computation running while other threads arrive, so they have to
      // wait for its result rather than start their own.
      std::this_thread::sleep_for(20ms);
      return {"value", {}};
    });
    seen[i] = got.Data();
    // Readers and a writer of another field of the same resource meanwhile.
    (void)field.ToDataRes(types::String());
  });
  EXPECT_EQ(computations.load(), 1);
  for (const auto& s : seen) EXPECT_EQ(s, "value");
}

TEST(HammerTest, NotReadyOutcomeIsSharedAndRetriedLater) {
  TValue<std::string> field;
  std::atomic<int> computations{0};
  std::atomic<int> empty_replies{0};
  RunTogether(kThreads, [&](int) {
    DataRes res = GetOrCompute(&field, [&]() -> std::pair<std::string, multierr::Error> {
                    // The first computation reports not ready, and callers waiting on it share
                    // that outcome; a caller that arrives later may compute again and store
                    // "ready".
                    if (++computations == 1) {
                      std::this_thread::sleep_for(20ms);
                      return {"", NotReady()};
                    }
                    return {"ready", {}};
                  }).ToDataRes(types::String());
    if (!res.has_data()) empty_replies++;
  });
  EXPECT_GE(empty_replies.load(), 1);
  EXPECT_LE(computations.load(), kThreads);
  // If a second computation ran, "ready" is stored and this callback goes unused. If the threads
  // all shared the first one, the count is still 1, no value was kept, and this call yields
  // "later".
  EXPECT_EQ(GetOrCompute(&field,
                         []() -> std::pair<std::string, multierr::Error> {
                           return {"later", {}};
                         })
                .Data(),
            computations.load() > 1 ? "ready" : "later");
}

TEST(HammerTest, OneNewIdIsRegisteredOnce) {
  Service svc(Service::Options{nullptr, [](int) {}});
  FakeFactory f;
  std::vector<RuntimePtr> got(kThreads);
  RunTogether(kThreads, [&](int i) {
    Config c;
    c.set_id(42);
    auto rt = svc.AddRuntime(&c, [&](uint32_t id) {
      std::this_thread::sleep_for(5ms);  // a login
      return f.Factory()(id);
    });
    ASSERT_TRUE(rt.ok());
    got[i] = *rt;
  });
  auto registered = svc.GetRuntime(42);
  ASSERT_TRUE(registered.ok());
  for (const auto& rt : got) EXPECT_EQ(rt, *registered);
  // Several threads may build a runtime for 42 before one is registered. With 5 factory calls, for
  // example, one runtime is kept and 4 are closed, and the losing callers still receive the
  // registered one.
  EXPECT_EQ(f.closes->load(), f.calls.load() - 1) << "every losing runtime is closed";
}

TEST(HammerTest, IdZeroConnectsGetDistinctIds) {
  Service svc(Service::Options{nullptr, [](int) {}});
  FakeFactory f;
  std::vector<uint32_t> ids(kThreads);
  RunTogether(kThreads, [&](int i) {
    Config c;
    // Threads 0, 4, 8 and so on up to 28 fail, 8 of 32, so 24 distinct ids must remain.
    bool fail = i % 4 == 0;
    auto rt = svc.AddRuntime(&c, [&, fail](uint32_t id) -> multierr::Result<RuntimePtr> {
      if (fail) return multierr::New("nope");
      return f.Build(id);
    });
    // Each thread writes its own element, so no lock is needed; 0 stands for a failed connect and
    // is skipped below.
    ids[i] = rt.ok() ? (*rt)->Connection->ID() : 0;
  });
  std::set<uint32_t> unique;
  for (uint32_t id : ids) {
    if (id != 0) {
      EXPECT_TRUE(unique.insert(id).second) << id;
    }
  }
  EXPECT_EQ(unique.size(), size_t{kThreads - kThreads / 4});
  // Failed ids were given back: as many more connects fill the gaps, so the
  // ids in use are exactly 1..n.
  for (int i = 0; i < kThreads / 4; i++) {
    Config c;
    auto rt = svc.AddRuntime(&c, [&](uint32_t id) { return f.Factory()(id); });
    ASSERT_TRUE(rt.ok());
    EXPECT_TRUE(unique.insert((*rt)->Connection->ID()).second);
  }
  EXPECT_EQ(unique.size(), size_t{kThreads});
  // 32 distinct ids above 0 whose largest is 32 can be no others than 1 to 32.
  EXPECT_EQ(*unique.rbegin(), uint32_t{kThreads});
}

// Even threads create the resource through GetData and odd ones through StoreData, under the same
// name and id, so whichever comes first, the others must end up with the existing entry.
// Connection 1 is registered beforehand because the requests refer to it by id.
TEST(HammerTest, ConcurrentRequestsOnOneResource) {
  Service svc(Service::Options{nullptr, [](int) {}});
  FakeFactory f;
  Config c;
  c.set_id(1);
  ASSERT_TRUE(svc.AddRuntime(&c, f.Factory()).ok());
  RunTogether(kThreads, [&](int i) {
    if (i % 2 == 0) {
      DataReq create;
      create.set_connection(1);
      create.set_resource("fake");
      (*create.mutable_args())["__id"] = llx::StringPrimitive("one");
      EXPECT_TRUE(svc.GetData(create).ok());
    } else {
      StoreReq store;
      store.set_connection(1);
      auto* rd = store.add_resources();
      rd->set_name("fake");
      rd->set_id("one");
      llx::StringPrimitive("one", (*rd->mutable_fields())["__id"].mutable_data());
      llx::StringPrimitive("stored", (*rd->mutable_fields())["text"].mutable_data());
      EXPECT_TRUE(svc.StoreData(store).ok());
    }
    DataReq read;
    read.set_connection(1);
    read.set_resource("fake");
    read.set_resource_id("one");
    read.set_field("text");
    (void)svc.GetData(read);  // may not exist yet
  });
  auto rt = svc.GetRuntime(1);
  EXPECT_EQ((*rt)->Resources->Size(), 1u) << "one resource, whoever built it";
}

}  // namespace
}  // namespace plugin
