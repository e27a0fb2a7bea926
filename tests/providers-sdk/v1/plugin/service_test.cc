/*
 * Exercises the service from registration to shutdown, with the fake provider standing behind each
 * runtime. Tests register runtimes through AddRuntime, send requests naming a connection id, and
 * then check the reply together with the fakes' counters, which show what was created, computed,
 * recorded or closed on the way. The fixture shares a memoizer with the service, so a flush can be
 * observed, and swaps process exit for a recorded code, so missed heartbeats can be tested
 * in-process. Runtimes have to be added before requests name them, and parents before their
 * children.
 */
#include "providers-sdk/v1/plugin/service.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "llx/convert.h"
#include "llx/primitive.h"
#include "providers-sdk/v1/plugin/runtime_fakes.h"
#include "providers-sdk/v1/util/memoize/memoize.h"
#include "types/types.h"

namespace plugin {
namespace {

using namespace std::chrono_literals;
using testing::FakeFactory;
using testing::FakeResource;
using testing::RefPrimitive;

// A nonzero id is the host's own choice; 0 asks the service to allocate one.
Config WithId(uint32_t id) {
  Config c;
  c.set_id(id);
  return c;
}

// A service with a memoizer the test can look into and an exit that only
// records its code.
struct ServiceFixture : ::testing::Test {
  std::shared_ptr<memoize::goCache> memo = std::make_shared<memoize::goCache>(3h, 6h);
  std::mutex exit_mu;
  std::condition_variable exit_cv;
  std::vector<std::pair<int, std::chrono::steady_clock::time_point>> exits;
  // Declared last so that it is built after, and destroyed before, the members its exit function
  // uses. That function returns instead of ending the process, and locks because the watchdog may
  // call it while the test thread reads `exits`.
  Service svc{Service::Options{memo, [this](int code) {
                                 std::lock_guard l(exit_mu);
                                 exits.emplace_back(code, std::chrono::steady_clock::now());
                                 exit_cv.notify_all();
                               }}};

  bool WaitForExit(std::chrono::milliseconds timeout) {
    std::unique_lock l(exit_mu);
    // The predicate covers an exit recorded before the wait began, as well as spurious wakeups.
    // False means the timeout passed without an exit.
    return exit_cv.wait_for(l, timeout, [&] { return !exits.empty(); });
  }

  // Puts one entry into the memoizer, so that a later HasStorage() of false proves a flush and not
  // just a memoizer that was never used.
  void UseMemoizer() {
    memo->Memoize("k", [] { return memoize::Computed{1, {}}; });
    ASSERT_TRUE(memo->HasStorage());
  }

  RuntimePtr Add(uint32_t id, FakeFactory& f) {
    Config c = WithId(id);
    auto rt = svc.AddRuntime(&c, f.Factory());
    // A fatal assertion is not possible in a function that returns a value, so a failure is noted
    // here and the caller gets null.
    EXPECT_TRUE(rt.ok()) << rt.error().Text();
    return rt.ok() ? *rt : nullptr;
  }
};

// ---- AddRuntime ------------------------------------------------------------

TEST_F(ServiceFixture, HostChosenIdIsRegisteredOnce) {
  FakeFactory f;
  RuntimePtr a = Add(7, f);
  RuntimePtr b = Add(7, f);
  EXPECT_EQ(a, b);
  // The second call for id 7 returned the registered runtime without running the factory.
  EXPECT_EQ(f.calls.load(), 1);
  EXPECT_EQ(a->Connection->ID(), 7u);
  auto got = svc.GetRuntime(7);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, a);
  EXPECT_EQ(svc.GetRuntime(8).error().Text(), "connection 8 not found");
}

TEST_F(ServiceFixture, FactoryErrorIsReturnedUnchangedAndNothingIsRegistered) {
  FakeFactory f;
  f.fail = multierr::New("login failed");
  Config c = WithId(5);
  auto rt = svc.AddRuntime(&c, f.Factory());
  ASSERT_FALSE(rt.ok());
  // Compares the error itself, so wrapping it in another message would fail the test.
  EXPECT_EQ(rt.error(), f.fail);
  EXPECT_FALSE(svc.GetRuntime(5).ok());
}

TEST_F(ServiceFixture, ChildSharesItsParentsCache) {
  FakeFactory parent_f, child_f;
  // The parent is named by the connection the factory builds, not by the config, which carries
  // only the child's own id.
  child_f.parent = 1;
  RuntimePtr parent = Add(1, parent_f);
  RuntimePtr child = Add(2, child_f);
  ASSERT_TRUE(parent && child);
  EXPECT_EQ(parent->Resources, child->Resources);

  auto r = std::make_shared<FakeResource>("fake", child);
  child->Resources->Set(ResourceKey("fake", "x"), r);
  EXPECT_EQ(parent->Resources->Get(ResourceKey("fake", "x")).first, r);

  // A reference in the child's arguments resolves against the shared cache.
  PrimitiveArgs args;
  args["ref"] = RefPrimitive("fake", "x");
  Args converted = PrimitiveArgsToRawDataArgs(args, *child);
  // The argument holds the very object stored above, not a new resource with the same id.
  EXPECT_EQ(converted["ref"]->value.if_resource(), r.get());
}

TEST_F(ServiceFixture, MissingParentFailsAndClosesTheNewRuntime) {
  FakeFactory f;
  f.parent = 3;
  Config c = WithId(4);
  auto rt = svc.AddRuntime(&c, f.Factory());
  ASSERT_FALSE(rt.ok());
  EXPECT_EQ(rt.error().Text(), "parent connection 3 not found");
  // The parent is known only from the built connection, so by the time the lookup fails there is
  // already something open, and the service has to close it.
  EXPECT_EQ(f.closes->load(), 1);
  EXPECT_FALSE(svc.GetRuntime(4).ok());

  // The same rule for an allocated id; that id stays used.
  Config zero = WithId(0);
  rt = svc.AddRuntime(&zero, f.Factory());
  EXPECT_EQ(rt.error().Text(), "parent connection 3 not found");
  EXPECT_EQ(f.closes->load(), 2);
  FakeFactory g;
  Config next = WithId(0);
  rt = svc.AddRuntime(&next, g.Factory());
  ASSERT_TRUE(rt.ok());
  // The failed attempt above was given 1, so the next allocation is 2. Only ids whose factory
  // failed are handed out again, as the next test shows.
  EXPECT_EQ((*rt)->Connection->ID(), 2u);
}

TEST_F(ServiceFixture, IdZeroAllocatesFromOneAndTakesFailedIdsBack) {
  FakeFactory f;
  std::vector<uint32_t> ids;
  auto connect = [&](bool fail) -> multierr::Result<RuntimePtr> {
    Config c = WithId(0);
    f.fail = fail ? multierr::New("nope") : multierr::Error();
    std::vector<uint32_t> seen;
    // Wraps the factory to note each id it is offered, including those of failing attempts, which
    // the registry would not reveal.
    auto rt = svc.AddRuntime(&c, [&](uint32_t id) {
      seen.push_back(id);
      return f.Factory()(id);
    });
    // AddRuntime writes this option into the caller's own config, and does so for failing attempts
    // too.
    EXPECT_EQ(c.options().at("disable-delayed-discovery"), "true");
    EXPECT_EQ(c.id(), 0u) << "the registry leaves the id to the factory";
    ids.insert(ids.end(), seen.begin(), seen.end());
    return rt;
  };
  EXPECT_TRUE(connect(false).ok());
  EXPECT_EQ(connect(true).error().Text(), "nope");
  EXPECT_TRUE(connect(false).ok());
  EXPECT_TRUE(connect(false).ok());
  // The first connect takes 1. The second is offered 2 and fails, which gives 2 back, so the third
  // gets 2 again and the fourth 3.
  EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 2, 3}));
  for (uint32_t id : {1u, 2u, 3u}) EXPECT_TRUE(svc.GetRuntime(id).ok()) << id;
}

TEST_F(ServiceFixture, IdZeroSkipsIdsTheHostRegistered) {
  FakeFactory f;
  Add(1, f);
  Add(2, f);
  Config c = WithId(0);
  auto rt = svc.AddRuntime(&c, f.Factory());
  ASSERT_TRUE(rt.ok());
  // 1 and 2 are taken by the host, so allocation moves on to 3. The close count of 0 shows that no
  // runtime was built and thrown away while searching.
  EXPECT_EQ((*rt)->Connection->ID(), 3u);
  EXPECT_EQ(f.closes->load(), 0);
}

// ---- Disconnect and Shutdown ------------------------------------------------

TEST_F(ServiceFixture, DisconnectClosesAndFlushesWhenTheLastConnectionGoes) {
  FakeFactory f;
  Add(1, f);
  Add(2, f);
  UseMemoizer();

  DisconnectReq req;
  req.set_connection(1);
  EXPECT_TRUE(svc.Disconnect(req).ok());
  EXPECT_EQ(f.closes->load(), 1);
  EXPECT_TRUE(memo->HasStorage()) << "one connection is left";
  EXPECT_EQ(svc.GetRuntime(1).error().Text(), "connection 1 not found");

  req.set_connection(99);  // never registered: ignored
  EXPECT_TRUE(svc.Disconnect(req).ok());
  EXPECT_TRUE(memo->HasStorage());

  req.set_connection(2);
  EXPECT_TRUE(svc.Disconnect(req).ok());
  EXPECT_EQ(f.closes->load(), 2);
  EXPECT_FALSE(memo->HasStorage());
}

// The flush depends on the registry being empty after the call, not on a connection having been
// removed. In the test above, the unknown id 99 flushed nothing because connection 2 was still
// there.
TEST_F(ServiceFixture, DisconnectOfUnknownIdOnEmptyRegistryFlushes) {
  UseMemoizer();
  DisconnectReq req;
  req.set_connection(3);
  EXPECT_TRUE(svc.Disconnect(req).ok());
  EXPECT_FALSE(memo->HasStorage());
}

// Shutdown empties the registry and the memoizer but does not disable the service: old ids are
// answered with "not found", and id 1 can be registered afresh.
TEST_F(ServiceFixture, ShutdownClosesEverythingAndKeepsServing) {
  FakeFactory f;
  Add(1, f);
  Add(2, f);
  UseMemoizer();
  EXPECT_TRUE(svc.Shutdown(ShutdownReq()).ok());
  EXPECT_EQ(f.closes->load(), 2);
  EXPECT_FALSE(memo->HasStorage());
  for (uint32_t id : {1u, 2u}) {
    DataReq req;
    req.set_connection(id);
    req.set_resource("fake");
    EXPECT_EQ(svc.GetData(req).error().Text(), "connection " + std::to_string(id) + " not found");
  }
  // The registry still works afterwards.
  EXPECT_NE(Add(1, f), nullptr);
}

TEST_F(ServiceFixture, MemoizeAndFlushForwardToTheMemoizer) {
  int calls = 0;
  auto compute = [&] {
    ++calls;
    return memoize::Computed{std::string("v"), {}};
  };
  EXPECT_FALSE(svc.Memoize("k", compute).cached);
  EXPECT_TRUE(svc.Memoize("k", compute).cached);
  svc.Flush();
  EXPECT_FALSE(svc.Memoize("k", compute).cached);
  // One computation before the flush and one after; the call in between was served from the cache.
  EXPECT_EQ(calls, 2);
}

// ---- Heartbeat ---------------------------------------------------------------

TEST_F(ServiceFixture, HeartbeatWithIntervalZeroFails) {
  // An unset interval reads as 0 in proto3, so the empty request is the case under test. A
  // rejected heartbeat must not count as received, hence LastHeartbeat() stays 0.
  HeartbeatReq req;
  EXPECT_EQ(svc.Heartbeat(req).error().Text(), "heartbeat failed, requested interval is 0");
  EXPECT_EQ(svc.LastHeartbeat(), 0);
}

TEST_F(ServiceFixture, MissedHeartbeatEndsTheProcessWithCode4) {
  HeartbeatReq req;
  // The interval is sent in nanoseconds: 50 ms is 50,000,000.
  req.set_interval(std::chrono::nanoseconds(50ms).count());
  // Taken before the call, so the measured span can only be longer than the real one and the lower
  // bound below holds on a slow machine. The 30 s wait is just an upper limit; it ends as soon as
  // an exit is recorded.
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(svc.Heartbeat(req).ok());
  EXPECT_GT(svc.LastHeartbeat(), 0);
  ASSERT_TRUE(WaitForExit(30s));
  std::lock_guard l(exit_mu);
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0].first, 4);
  EXPECT_GE(exits[0].second - start, 50ms);
}

TEST_F(ServiceFixture, NewerHeartbeatMovesTheDeadline) {
  HeartbeatReq req;
  req.set_interval(std::chrono::nanoseconds(2s).count());
  ASSERT_TRUE(svc.Heartbeat(req).ok());
  std::this_thread::sleep_for(100ms);
  auto second = std::chrono::steady_clock::now();
  ASSERT_TRUE(svc.Heartbeat(req).ok());
  ASSERT_TRUE(WaitForExit(30s));
  std::lock_guard l(exit_mu);
  ASSERT_EQ(exits.size(), 1u) << "only the last heartbeat's deadline counts";
  // If the first deadline still counted, the exit would come about 1.9 s after the second
  // heartbeat, 100 ms too early for this check.
  EXPECT_GE(exits[0].second - second, 2s);
}

// Both values lie above the signed 64-bit maximum of 2^63 - 1. Converted as they are, they would
// turn negative and put the deadline in the past, so the watchdog would fire at once; 200 ms
// without an exit rules that out.
TEST_F(ServiceFixture, HugeIntervalIsClampedNotNegative) {
  HeartbeatReq req;
  req.set_interval(UINT64_MAX);
  ASSERT_TRUE(svc.Heartbeat(req).ok());
  req.set_interval(uint64_t{1} << 63);
  ASSERT_TRUE(svc.Heartbeat(req).ok());
  EXPECT_FALSE(WaitForExit(200ms));
  // The watchdog still answers to a short interval afterwards.
  req.set_interval(std::chrono::nanoseconds(10ms).count());
  ASSERT_TRUE(svc.Heartbeat(req).ok());
  EXPECT_TRUE(WaitForExit(30s));
}

// Uses a Service without the fixture's options, so the real exit is taken in a child process. The
// "threadsafe" style runs the test binary anew for that child instead of going on from a fork,
// which matters with threads around. Should the watchdog not fire within 60 s, or the heartbeat be
// refused, the child leaves with code 0 and the test fails.
TEST(ServiceDeathTest, MissedHeartbeatExitsTheRealProcessWithCode4) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Service svc;
        HeartbeatReq req;
        req.set_interval(std::chrono::nanoseconds(50ms).count());
        if (svc.Heartbeat(req).ok()) std::this_thread::sleep_for(60s);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(4), "");
}

// ---- GetData -------------------------------------------------------------------

TEST_F(ServiceFixture, GetDataCreatesAndAnswersAReference) {
  FakeFactory f;
  Add(1, f);
  DataReq req;
  req.set_connection(1);
  req.set_resource("fake");
  (*req.mutable_args())["__id"] = llx::StringPrimitive("abc");
  auto res = svc.GetData(req);
  ASSERT_TRUE(res.ok()) << res.error().Text();
  // The reply is a reference: its type names the resource and its value is the id, while the
  // separate id field stays empty.
  EXPECT_EQ(res->data().type(), types::Resource("fake").bytes());
  EXPECT_EQ(res->data().value(), "abc");
  EXPECT_TRUE(res->error().empty());
  EXPECT_TRUE(res->id().empty());

  // Asking again creates again; the provider hands back its cached one.
  ASSERT_TRUE(svc.GetData(req).ok());
  // Both requests reached the provider's Create, whose LoadOrStore returned the first object the
  // second time.
  EXPECT_EQ(f.provider->creations.load(), 2);

  req.set_resource("nope");
  EXPECT_EQ(svc.GetData(req).error().Text(), "cannot find resource nope in this provider");
}

TEST_F(ServiceFixture, GetDataReadsFieldsOfCachedResources) {
  FakeFactory f;
  RuntimePtr rt = Add(1, f);
  auto r = std::make_shared<FakeResource>("fake", rt);
  r->SetID("x");
  int calls = 0;
  // Plays a field that is not ready at first, then fails. The third answer must never be reached,
  // because a failure is kept as the field's result.
  r->compute_text = [&]() -> std::pair<std::string, multierr::Error> {
    if (++calls == 1) return {"", NotReady()};
    if (calls == 2) return {"", multierr::New("device said no")};
    return {"never", {}};
  };
  rt->Resources->Set(ResourceKey("fake", "x"), r);

  DataReq req;
  req.set_connection(1);
  req.set_resource("fake");
  req.set_resource_id("x");
  req.set_field("text");
  auto res = svc.GetData(req);
  ASSERT_TRUE(res.ok());
  EXPECT_FALSE(res->has_data()) << "not ready: neither data nor error";
  EXPECT_TRUE(res->error().empty());

  // The first pass computes and gets the error; the second reads the stored error, so `calls`
  // stays at 2. "Not ready" was not stored that way, or the first pass would not have computed
  // again.
  for (int i = 0; i < 2; i++) {
    res = svc.GetData(req);
    ASSERT_TRUE(res.ok()) << "a field's failure does not fail the call";
    EXPECT_EQ(res->error(), "device said no");
    // Even a failed field names its type, with an empty value beside the error.
    EXPECT_EQ(res->data().type(), types::String().bytes());
    EXPECT_TRUE(res->data().value().empty());
  }
  EXPECT_EQ(calls, 2);

  req.set_field("nope");
  res = svc.GetData(req);
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res->error(), "cannot find 'nope' in resource 'fake'");
}

// "panos" is a name the provider can create, so the failure comes from the lookup alone; the
// creation count of 0 confirms that nothing was built from the request.
TEST_F(ServiceFixture, GetDataOfAMissingResourceWithoutRecordingFails) {
  FakeFactory f;
  Add(1, f);
  DataReq req;
  req.set_connection(1);
  req.set_resource("panos");
  req.set_resource_id("x");
  req.set_field("systemInfo");
  EXPECT_EQ(svc.GetData(req).error().Text(), "resource 'panos' (id: x) doesn't exist");
  EXPECT_EQ(f.provider->creations.load(), 0);
}

TEST_F(ServiceFixture, GetDataRebuildsAMissingResourceFromTheRecording) {
  FakeFactory f;
  // Has to be set before Add, because the factory hands the flag to the runtime when building it.
  f.has_recording = true;
  f.callback->Record("fake", "r1", "__id", llx::StringPrimitive("r1"));
  f.callback->Record("fake", "r1", "text", llx::StringPrimitive("recorded"));
  // The fake's Set knows no "parent" field, and a rejected argument would end the creation. The
  // success below therefore shows that a recorded reference whose target is not cached does not
  // stop the rebuild.
  f.callback->Record("fake", "r1", "parent", RefPrimitive("fake", "p"));
  RuntimePtr rt = Add(1, f);

  DataReq req;
  req.set_connection(1);
  req.set_resource("fake");
  req.set_resource_id("r1");
  req.set_field("text");
  auto res = svc.GetData(req);
  ASSERT_TRUE(res.ok()) << res.error().Text();
  EXPECT_EQ(llx::PrimitiveRawData(res->data())->value.as_text(), "recorded");

  auto [cached, found] = rt->Resources->Get(ResourceKey("fake", "r1"));
  ASSERT_TRUE(found);
  // The text was set from the recording during creation, so reading it ran no computation.
  EXPECT_EQ(static_cast<FakeResource*>(cached.get())->text_computations.load(), 0);
  // Later reads come from the cache.
  ASSERT_TRUE(svc.GetData(req).ok());
  EXPECT_EQ(f.callback->recording_calls, 1);
  EXPECT_EQ(f.provider->creations.load(), 1);
}

TEST_F(ServiceFixture, GetDataReportsRecordingFailures) {
  FakeFactory f;
  f.has_recording = true;
  Add(1, f);
  DataReq req;
  req.set_connection(1);
  req.set_resource("fake");
  req.set_resource_id("r1");
  req.set_field("text");

  f.callback->recording_error = multierr::New("host gone");
  EXPECT_EQ(svc.GetData(req).error().Text(),
            "attempted to load resource 'fake' (id: r1) from recording failed: host gone");

  // Without the error, the callback answers with an empty recording, as nothing was recorded for
  // "r1". That still leads on to creation, where the provider's own error is raised and wrapped in
  // a different message.
  f.callback->recording_error = {};
  f.provider->fail_creation = [](const std::string&, const Args&) { return multierr::New("bad args"); };
  EXPECT_EQ(svc.GetData(req).error().Text(),
            "attempted to create resource 'fake' (id: r1) from recording failed: bad args");
}

// ---- StoreData -----------------------------------------------------------------

TEST_F(ServiceFixture, StoreDataJoinsItsFailuresAndKeepsWhatWorked) {
  FakeFactory f;
  RuntimePtr rt = Add(1, f);
  auto existing = std::make_shared<FakeResource>("fake", rt);
  existing->SetID("old");
  rt->Resources->Set(ResourceKey("fake", "old"), existing);

  StoreReq req;
  req.set_connection(1);
  auto add = [&](const std::string& name, const std::string& id, const std::string& field,
                 const vindlux::llx::Primitive& p) {
    auto* rd = req.add_resources();
    rd->set_name(name);
    rd->set_id(id);
    *(*rd->mutable_fields())[field].mutable_data() = p;
  };
  add("bad1", "a", "text", llx::StringPrimitive("x"));
  add("fake", "old", "text", llx::StringPrimitive("stored"));
  add("bad2", "b", "text", llx::StringPrimitive("y"));
  // An integer for a text field: creation gets as far as Set and fails there on the type, unlike
  // the two unknown names.
  add("fake", "", "text", llx::IntPrimitive(3));

  auto res = svc.StoreData(req);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().Text(),
            "failed to add cached bad1 (id: a), creation failed: cannot find resource bad1 in this provider, "
            "failed to add cached bad2 (id: b), creation failed: cannot find resource bad2 in this provider, "
            "failed to add cached fake (id: ), creation failed: [fake] cannot set 'text' in resource 'fake', "
            "type does not match");
  // The cached resource only had its field set.
  EXPECT_EQ(existing->Text.Data(), "stored");
  // Two unknown names and one type mismatch. The resource already in the cache was updated in
  // place, without a creation.
  EXPECT_EQ(f.provider->creations.load(), 3);

  StoreReq missing;
  missing.set_connection(9);
  EXPECT_EQ(svc.StoreData(missing).error().Text(), "connection 9 not found");
}

TEST_F(ServiceFixture, StoreDataCreatesAndSetsFieldsOfNewResources) {
  FakeFactory f;
  RuntimePtr rt = Add(1, f);
  StoreReq req;
  req.set_connection(1);
  auto* rd = req.add_resources();
  rd->set_name("fake");
  rd->set_id("n");
  // This form writes the string straight into the given primitive instead of returning one.
  llx::StringPrimitive("n", (*rd->mutable_fields())["__id"].mutable_data());
  llx::StringPrimitive("v", (*rd->mutable_fields())["text"].mutable_data());
  (*rd->mutable_fields())["unknown"].set_error("ignored");
  auto res = svc.StoreData(req);
  // A field that carries only an error is passed on to the provider as well, which rejects the
  // name. The whole creation fails with it, even though "__id" and "text" are valid.
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().Text(),
            "failed to add cached fake (id: n), creation failed: [fake] cannot set 'unknown' in resource "
            "'fake', field not found");

  // `rd` points into `req`, so this edits the request that is sent again below.
  rd->mutable_fields()->erase("unknown");
  ASSERT_TRUE(svc.StoreData(req).ok());
  auto [r, found] = rt->Resources->Get(ResourceKey("fake", "n"));
  ASSERT_TRUE(found);
  EXPECT_EQ(static_cast<FakeResource*>(r.get())->Text.Data(), "v");
  // The failed first attempt and the successful second one leave a single cache entry between
  // them.
  EXPECT_EQ(rt->Resources->Size(), 1u);
}

}  // namespace
}  // namespace plugin
