// Resource fields read through the runtime's watchers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "llx/exec/fixture.h"
#include "providers-sdk/v1/resources/resources.h"

namespace llx::testing {
namespace {

class Watchers : public ExecTest {
 protected:
  Watchers() {
    runtime->AddResource("r", {{"f", types::Int()}});
    runtime->OnCreate("r", {Created("r", "1")});
    r = b.Global(main, "r", types::Resource("r"));
  }
  // The field "f" of the resource, and a step that compares it with 2.
  void Field() {
    f = b.Entrypoint(b.Function(main, "f", types::Int(), r));
    eq = b.Entrypoint(b.Function(main, std::string("==") + types::code::Int, types::Bool(), f, {Int(2)}));
  }
  static Update Of(int64_t i) { return Update{Value::Int(i), {}}; }

  uint64_t r = 0, f = 0, eq = 0;
};

TEST_F(Watchers, EveryModeOfTheRuntimeReachesTheField) {
  struct Case {
    const char* name;
    Watch watch;
    std::string field;  // the field's latest report
    std::string eq;     // the comparison's
    bool cached;        // whether the field's ref holds an entry
  };
  const Case cases[] = {
      {"before returning", {Watch::When::Sync, {Of(2)}, {}}, "int 2", "true", true},
      {"later, from another thread", {Watch::When::Later, {Of(2)}, {}}, "int 2", "true", true},
      // Each update replaces the field's value; a step computed from an
      // earlier one stays cached.
      {"later, three times", {Watch::When::Later, {Of(1), Of(5), Of(2)}, {}}, "int 2", "false", true},
      {"an error update", {Watch::When::Later, {Update{{}, multierr::New("lost")}}, {}}, "int error: lost",
       "EMPTY error: lost", true},
      {"not ready", {Watch::When::Sync, {}, resources::NewNotReadyError()}, "EMPTY error: not ready", "none", false},
      {"cannot watch", {Watch::When::Sync, {}, multierr::New("no way")}, "EMPTY error: no way",
       "EMPTY error: no way", true},
  };
  Field();
  for (const Case& c : cases) {
    auto rt = std::make_shared<FakeRuntime>();
    rt->AddResource("r", {{"f", types::Int()}});
    rt->OnCreate("r", {Created("r", "1")});
    rt->OnWatch("f", c.watch);
    ResultSink s;
    {
      Execution ex(b.Finish(), rt, s);
      ex.ctx->globals = fns.table;
      ex.ctx->dispatch = TestDispatch;
      ASSERT_FALSE(ex.Run()) << c.name;
      if (c.eq != "none") {
        ASSERT_TRUE(s.WaitFor(b.Checksum(eq))) << c.name;
      }
      rt->Join();
      EXPECT_EQ(s.Text(b.Checksum(f)), c.field) << c.name;
      EXPECT_EQ(s.Text(b.Checksum(eq)), c.eq) << c.name;
      EXPECT_EQ(ex.entry->results().Has(f), c.cached) << c.name;
    }
  }
}

TEST_F(Watchers, AnErrorUpdateIsReportedThreeTimes) {
  Field();
  runtime->OnWatch("f", {Watch::When::Later, {Update{{}, multierr::New("lost")}}, {}});
  Start();
  ASSERT_TRUE(Wait(eq));
  runtime->Join();
  // The stored value, the error walk's, the stored value again.
  ASSERT_EQ(Count(f), 3u);
  std::vector<std::string> texts;
  for (const RawResult& res : sink.Log()) {
    if (res.CodeID == b.Checksum(f)) texts.push_back(res.Data->Type.SafeLabel() + " " + res.Data->Error.Text());
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"int lost", "EMPTY lost", "int lost"}));
}

TEST_F(Watchers, TheWatcherIdNamesTheExecutorAndTheRef) {
  Field();
  Start();
  auto watches = runtime->Watches();
  ASSERT_EQ(watches.size(), 1u);
  EXPECT_EQ(watches[0].resource, "r");
  EXPECT_EQ(watches[0].field, "f");
  EXPECT_EQ(watches[0].watcher_id, x->entry->id() + std::string(1, '\0') + std::to_string(f));
  EXPECT_TRUE(x->entry->watcherIds().Exist(watches[0].watcher_id));
}

TEST_F(Watchers, UnregisterReleasesTheWatchersAndStopsUpdates) {
  Field();
  Watch slow{Watch::When::Later, {}, {}, std::chrono::milliseconds(20)};
  for (int i = 0; i < 50; ++i) slow.updates.push_back(Of(i));
  runtime->OnWatch("f", slow);
  Start();
  ASSERT_TRUE(Wait(f));
  ASSERT_FALSE(x->Unregister());
  EXPECT_EQ(runtime->Unregistered(), x->entry->watcherIds().List().empty()
                                         ? std::vector<std::string>{runtime->Watches()[0].watcher_id}
                                         : std::vector<std::string>{});
  EXPECT_TRUE(x->entry->watcherIds().List().empty());
  runtime->Join();
  EXPECT_LT(Count(f), 50u * 2);
  // No further block executor is registered.
  EXPECT_FALSE(x->ctx->addBlockExecutor(x->entry));
}

TEST_F(Watchers, AnUpdateAfterTheExecutionIsGoneIsDropped) {
  Field();
  Watch slow{Watch::When::Later, {}, {}, std::chrono::milliseconds(5)};
  for (int i = 0; i < 20; ++i) slow.updates.push_back(Of(i));
  runtime->OnWatch("f", slow);
  Start();
  x.reset();
  size_t before = sink.Log().size();
  runtime->Join();
  EXPECT_LE(sink.Log().size(), before + 3);
}

TEST_F(Watchers, AFieldReachedThroughAnEmbeddedResourceHasItsType) {
  runtime->AddResource("inner", {{"x", types::String()}});
  runtime->AddResource("outer", {{"inner", types::Resource("inner")}});
  (*runtime->schema().Resources["outer"]->Fields)["inner"]->IsEmbedded = true;
  runtime->OnCreate("outer", {Created("outer", "1")});
  runtime->OnWatch("x", {Watch::When::Sync, {Update{Value::Text("hi"), {}}}, {}});
  runtime->OnWatch("y", {Watch::When::Sync, {Update{Value::Text("hi"), {}}}, {}});
  uint64_t outer = b.Global(main, "outer", types::Resource("outer"));
  uint64_t xf = b.Entrypoint(b.Function(main, "x", types::String(), outer));
  uint64_t yf = b.Entrypoint(b.Function(main, "y", types::String(), outer));
  Start();
  EXPECT_EQ(sink.Latest(b.Checksum(xf))->Type, types::String());
  EXPECT_EQ(sink.Latest(b.Checksum(yf))->Type, types::Unset());
}

TEST_F(Watchers, ANullResourceGivesNullAndAnUnknownOneFails) {
  uint64_t step = b.Entrypoint(b.Literal(main, Int(0)));
  Start();
  builtins::Chunk chunk;
  chunk.set_id("f");
  builtins::Outcome o = x->entry->runResourceFunction(NewRawData(types::Resource("r")), chunk, step);
  EXPECT_EQ(o.value, NilData());
  o = x->entry->runResourceFunction(
      NewRawData(types::Resource("q"), Value::Resource(std::make_shared<MockResource>("q", "1"))), chunk, step);
  EXPECT_EQ(o.error.Text(), "cannot retrieve resource definition for resource \"q\"");
  o = x->entry->runResourceFunction(NewRawData(types::Resource("r"), Value::Int(3)), chunk, step);
  EXPECT_EQ(o.error.Text().rfind("cannot cast resource to resource type: ", 0), 0u) << o.error.Text();
}

// The runtime's clone, which the resource-list filters use.
TEST(FakeRuntimeClone, RecordsEachCloneAndGivesAResourceOrTheError) {
  FakeRuntime rt;
  builtins::ArgMap args{{"name", Str("a")}};
  auto made = rt.CloneResource(std::make_shared<MockResource>("r", "1"), "2", {"f"}, args);
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(made.value()->YxlName(), "r");
  EXPECT_EQ(made.value()->YxlID(), "2");
  rt.SetCloneError(multierr::New("no clone"));
  auto failed = rt.CloneResource(std::make_shared<MockResource>("r", "1"), "3", {}, {});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Text(), "no clone");
  auto clones = rt.Clones();
  ASSERT_EQ(clones.size(), 2u);
  EXPECT_EQ(clones[0].fields, std::vector<std::string>{"f"});
  EXPECT_EQ(clones[0].args.at("name").value(), "a");
  EXPECT_EQ(clones[1].id, "3");
}

}  // namespace
}  // namespace llx::testing
