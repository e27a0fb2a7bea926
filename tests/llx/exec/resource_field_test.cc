// Resource fields read through the runtime's watchers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "llx/exec/fixture.h"
#include "providers-sdk/v1/resources/resources.h"

namespace llx::testing {
namespace {

// Builds small queries that read a field of a resource, runs them against a fake runtime whose
// watches deliver updates at once, later from a thread, or held until released, and checks what
// the sink received. The code is built through b first and the watch is scripted with OnWatch
// before the execution starts, since the run is what registers it. Updates can arrive from another
// thread, so tests join the runtime before they count reports or read a latest value. The ids the
// runtime hands back as watched and unregistered show who owns a watch and when it ends.
class Watchers : public ExecTest {
 protected:
  Watchers() {
    runtime->AddResource("r", {{"f", types::Int()}});
    runtime->OnCreate("r", {Created("r", "1")});
    r = b.Global(main, "r", types::Resource("r"));
  }
  // The field "f" of the resource, and a step that compares it with 2.
  void Field() {
    // Both steps are entrypoints, so the sink holds a report under the checksum of each and tests
    // can tell the field's own value from what was computed from it.
    f = b.Entrypoint(b.Function(main, "f", types::Int(), r));
    eq = b.Entrypoint(b.Function(main, std::string("==") + types::code::Int, types::Bool(), f, {Int(2)}));
  }
  static Update Of(int64_t i) { return Update{Value::Int(i), {}}; }

  // The code built so far, run against a runtime of its own whose field "f"
  // is watched as `watch` says, until every update came.
  struct OwnRun {
    std::shared_ptr<FakeRuntime> runtime = std::make_shared<FakeRuntime>();
    ResultSink sink;
    // Declared last and so destroyed first, while the sink and the runtime it was given still
    // exist.
    std::unique_ptr<Execution> ex;
  };
  std::unique_ptr<OwnRun> RunOwn(const Watch& watch, const TestFunctions& functions) {
    auto o = std::make_unique<OwnRun>();
    // The fixture's constructor set up only its own runtime, so the resource is declared again for
    // this one.
    o->runtime->AddResource("r", {{"f", types::Int()}});
    o->runtime->OnCreate("r", {Created("r", "1")});
    o->runtime->OnWatch("f", watch);
    o->ex = std::make_unique<Execution>(b.Finish(), o->runtime, o->sink);
    o->ex->ctx->globals = functions.table;
    o->ex->ctx->dispatch = TestDispatch;
    // A gtest ASSERT returns without a value and would not compile in a function that returns one,
    // hence EXPECT here.
    EXPECT_FALSE(o->ex->Run());
    // Held updates go out only on Release, and Join then waits for them, so the caller reads final
    // values. The order matters: joining first would leave held updates undelivered.
    o->runtime->Release();
    o->runtime->Join();
    return o;
  }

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
  // In the case of three updates the comparison is computed from the first, 1 == 2, and stays
  // false although the field ends at 2. The last two cases differ in what is stored: a watch that
  // is not ready leaves no entry and the comparison never reports, while a failed one stores its
  // error and passes it on.
  const Case cases[] = {
      {"before returning", {Watch::When::Sync, {Of(2)}, {}}, "int 2", "true", true},
      {"later, from another thread", {Watch::When::Later, {Of(2)}, {}}, "int 2", "true", true},
      // Each update replaces the field's value; a step computed from an
      // earlier one stays cached.
      {"later, three times", {Watch::When::Later, {Of(1), Of(5), Of(2)}, {}}, "int 2", "false", true},
      {"an error update",
       {Watch::When::Later, {Update{{}, multierr::New("lost")}}, {}},
       "int error: lost",
       "EMPTY error: lost",
       true},
      {"not ready", {Watch::When::Sync, {}, resources::NewNotReadyError()}, "EMPTY error: not ready", "none", false},
      {"cannot watch",
       {Watch::When::Sync, {}, multierr::New("no way")},
       "EMPTY error: no way",
       "EMPTY error: no way",
       true},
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
      // The comparison never reports in the "none" case, so waiting for it could not succeed.
      if (c.eq != "none") {
        ASSERT_TRUE(s.WaitFor(b.Checksum(eq))) << c.name;
      }
      // The comparison may report after the first of several updates; the join lets the rest
      // arrive before the field's latest value is read.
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
  // The order is checked too: the stored reports carry the field's declared type int, the one
  // between them no type.
  EXPECT_EQ(texts, (std::vector<std::string>{"int lost", "EMPTY lost", "int lost"}));
}

TEST_F(Watchers, TheWatcherIdNamesTheExecutorAndTheRef) {
  Field();
  Start();
  auto watches = runtime->Watches();
  ASSERT_EQ(watches.size(), 1u);
  EXPECT_EQ(watches[0].resource, "r");
  EXPECT_EQ(watches[0].field, "f");
  // The id is the executor's id, a zero byte and the ref in decimal. The zero byte is built as a
  // string of length one because appending the literal "\0" would add nothing.
  EXPECT_EQ(watches[0].watcher_id, x->entry->Fields().id() + std::string(1, '\0') + std::to_string(f));
  EXPECT_TRUE(x->entry->Fields().watcherIds().Exist(watches[0].watcher_id));
}

TEST_F(Watchers, UnregisterReleasesTheWatchersAndStopsUpdates) {
  Field();
  // The delay spreads the fifty updates out, so that Unregister comes while some are still due.
  Watch slow{Watch::When::Later, {}, {}, std::chrono::milliseconds(20)};
  for (int i = 0; i < 50; ++i) slow.updates.push_back(Of(i));
  runtime->OnWatch("f", slow);
  Start();
  ASSERT_TRUE(Wait(f));
  ASSERT_FALSE(x->Unregister());
  // Once the executor lists no ids, the runtime must have been told to drop exactly the one watch
  // it registered; the next check requires that the list is indeed empty.
  EXPECT_EQ(runtime->Unregistered(), x->entry->Fields().watcherIds().List().empty()
                                         ? std::vector<std::string>{runtime->Watches()[0].watcher_id}
                                         : std::vector<std::string>{});
  EXPECT_TRUE(x->entry->Fields().watcherIds().List().empty());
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
  // Taken after the execution is destroyed, while the runtime may still be delivering, so the
  // check below tolerates up to three further reports instead of demanding none.
  size_t before = sink.Log().size();
  runtime->Join();
  EXPECT_LE(sink.Log().size(), before + 3);
}

// One watch for each field of each resource, however many steps and runs
// read it: the first reader registers it, under its own executor's id and
// its ref; the execution's unregistration releases it.
TEST_F(Watchers, EveryReaderOfAFieldSharesItsOneWatch) {
  struct Case {
    const char* name;
    Watch watch;
  };
  const Case cases[] = {
      {"before returning", {Watch::When::Sync, {Of(2)}, {}}},
      {"later, from another thread", {Watch::When::Later, {Of(2)}, {}}},
      {"held, then released", {Watch::When::Held, {Of(2)}, {}}},
  };
  Field();
  uint64_t list = b.Literal(main, ArrayPrimitive({Int(0), Int(1), Int(2)}, types::Int()));
  uint64_t below = b.AddBlock();
  uint64_t p = b.Placeholder(below, types::Int());
  // A second step for the same field, at a ref of its own. With the entry block's step and one
  // read in each of the three runs there are four readers, yet one watch is expected. With the
  // field at 2, the filter keeps 0 and 1.
  uint64_t read = b.Function(below, "f", types::Int(), r);
  b.Entrypoint(b.Function(below, std::string("<") + types::code::Int, types::Bool(), p, {Ref(read)}));
  uint64_t kept =
      b.Entrypoint(b.Function(main, "where", types::Array(types::Int()), list, {Ref(list), BlockArg(below)}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<OwnRun> o = RunOwn(c.watch, fns);
    EXPECT_EQ(o->sink.Text(b.Checksum(eq)), "true");
    EXPECT_EQ(o->sink.Text(b.Checksum(kept)), "[]int [0,1]");
    auto watches = o->runtime->Watches();
    ASSERT_EQ(watches.size(), 1u);
    // The entry block's step reads it first: the where's runs wait.
    EXPECT_EQ(watches[0].watcher_id, o->ex->entry->Fields().id() + std::string(1, '\0') + std::to_string(f));
    ASSERT_FALSE(o->ex->Unregister());
    EXPECT_EQ(o->runtime->Unregistered(), std::vector<std::string>{watches[0].watcher_id});
  }
}

TEST_F(Watchers, AWatchThatARunRegisteredIsReleasedWithTheExecution) {
  // The trailing 1 lets the first update through at once and holds the second until Release. The
  // runs therefore see 1 and only 0 < 1 holds, which leaves [0].
  runtime->OnWatch("f", {Watch::When::Held, {Of(1), Of(2)}, {}, {}, 1});
  uint64_t list = b.Literal(main, ArrayPrimitive({Int(0), Int(1), Int(2)}, types::Int()));
  uint64_t below = b.AddBlock();
  uint64_t p = b.Placeholder(below, types::Int());
  uint64_t read = b.Function(below, "f", types::Int(), r);
  b.Entrypoint(b.Function(below, std::string("<") + types::code::Int, types::Bool(), p, {Ref(read)}));
  uint64_t kept =
      b.Entrypoint(b.Function(main, "where", types::Array(types::Int()), list, {Ref(list), BlockArg(below), Ref(r)}));
  Start();
  EXPECT_EQ(Sum(kept), "[]int [0]");
  auto watches = runtime->Watches();
  ASSERT_EQ(watches.size(), 1u);
  EXPECT_EQ(watches[0].watcher_id.find(x->entry->Fields().id()), std::string::npos)
      << "a run's id, not the entry block's";
  // The ref is that of the read inside the block, as no step of the entry block reads the field
  // here.
  EXPECT_NE(watches[0].watcher_id.find(std::string(1, '\0') + std::to_string(read)), std::string::npos);
  // Must come before Release: the held update of 2 is then let go with its watch already dropped,
  // and the report count must not move.
  ASSERT_FALSE(x->Unregister());
  EXPECT_EQ(runtime->Unregistered(), std::vector<std::string>{watches[0].watcher_id});
  const size_t reports = sink.Log().size();
  runtime->Release();
  runtime->Join();
  EXPECT_EQ(sink.Log().size(), reports) << "no update after the watch was released";
}

// However many steps wait on one field delivered later, its delivery runs
// each of them once: three wheres over it make three block calls, a run per
// element each.
TEST_F(Watchers, ADeliveryWakesEachStepWaitingOnItOnce) {
  runtime->AddResource("r", {{"l", types::Array(types::Int())}});
  ValueList four;
  for (int64_t i = 0; i < 4; ++i) four.push_back(Value::Int(i));
  runtime->OnWatch("l", {Watch::When::Later, {Update{Value::List(std::move(four)), {}}}, {}});
  uint64_t l = b.Function(main, "l", types::Array(types::Int()), r);
  std::vector<uint64_t> wheres;
  for (int i = 0; i < 3; ++i) {
    uint64_t plus = b.AddBlock();
    // Hides the fixture's x, the execution, inside this loop only.
    uint64_t x = b.Placeholder(plus, types::Int());
    // The constants 1, 2 and 3 make the three blocks differ. Added to elements of 0 and up they
    // never give 0, so each where keeps all four elements.
    b.Entrypoint(b.Global(plus, "sum", types::Int(), {Ref(x), Int(i + 1)}));
    wheres.push_back(b.Entrypoint(b.Function(main, "where", types::Array(types::Int()), l, {Ref(l), BlockArg(plus)})));
  }
  Start();
  runtime->Join();
  for (uint64_t w : wheres) {
    EXPECT_EQ(Sum(w), "[]int [0,1,2,3]");
  }
  // Three wheres over four elements make 12 calls; one where woken twice would already make 16.
  EXPECT_EQ(fns.Calls("sum"), 3 * 4) << "one block call for each where";
  EXPECT_EQ(runtime->Watches().size(), 1u);
}

// A later delivery reaches each run kept for the field once: the field's
// own point takes the new value, what its steps computed from the first
// stays, and nothing of the runs is computed again.
TEST_F(Watchers, ALaterDeliveryReachesEachKeptRunOnce) {
  struct Case {
    const char* name;
    Watch watch;
  };
  // Each case delivers 1 and then 0. In the first the runs finish with 1 and the 0 comes on
  // release; in the second both come after the runs.
  const Case cases[] = {
      {"the first at once", {Watch::When::Held, {Of(1), Of(0)}, {}, {}, 1}},
      {"both later", {Watch::When::Held, {Of(1), Of(0)}, {}}},
  };
  uint64_t list = b.Literal(main, ArrayPrimitive({Int(0), Int(1), Int(2)}, types::Int()));
  uint64_t block = b.AddBlock();
  uint64_t p = b.Placeholder(block, types::Int());
  // The field is an entrypoint of the block itself, so its latest value counts in each run's
  // verdict. The run for 0 computed 0 < 1 as true and keeps that, but the later field value of 0
  // still drops the element.
  uint64_t read = b.Entrypoint(b.Function(block, "f", types::Int(), r));
  b.Entrypoint(b.Function(block, std::string("<") + types::code::Int, types::Bool(), p, {Ref(read)}));
  b.Entrypoint(b.Global(block, "sum", types::Int(), {Ref(p), Int(1)}));
  uint64_t kept =
      b.Entrypoint(b.Function(main, "where", types::Array(types::Int()), list, {Ref(list), BlockArg(block), Ref(r)}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New for each case so the call count starts at zero, and declared before the run so that it
    // outlives the execution using its table.
    TestFunctions counted;
    std::unique_ptr<OwnRun> o = RunOwn(c.watch, counted);
    // A field of 0 is falsy in every run.
    EXPECT_EQ(o->sink.Text(b.Checksum(kept)), "[]int []");
    // One call for each of the three elements, although two updates reached every run.
    EXPECT_EQ(counted.Calls("sum"), 3);
    EXPECT_EQ(o->runtime->Watches().size(), 1u);
    EXPECT_EQ(o->ex->ctx->RegisteredCount(), 1u);
  }
}

TEST_F(Watchers, AFieldReachedThroughAnEmbeddedResourceHasItsType) {
  runtime->AddResource("inner", {{"x", types::String()}});
  runtime->AddResource("outer", {{"inner", types::Resource("inner")}});
  (*runtime->schema().Resources["outer"]->Fields)["inner"]->IsEmbedded = true;
  runtime->OnCreate("outer", {Created("outer", "1")});
  runtime->OnWatch("x", {Watch::When::Sync, {Update{Value::Text("hi"), {}}}, {}});
  // The runtime answers for y although no resource declares it, so the missing type checked below
  // comes from the schema lookup and not from a missing value.
  runtime->OnWatch("y", {Watch::When::Sync, {Update{Value::Text("hi"), {}}}, {}});
  uint64_t outer = b.Global(main, "outer", types::Resource("outer"));
  uint64_t xf = b.Entrypoint(b.Function(main, "x", types::String(), outer));
  uint64_t yf = b.Entrypoint(b.Function(main, "y", types::String(), outer));
  Start();
  EXPECT_EQ(sink.Latest(b.Checksum(xf))->Type, types::String());
  EXPECT_EQ(sink.Latest(b.Checksum(yf))->Type, types::Unset());
}

TEST_F(Watchers, ANullResourceGivesNullAndAnUnknownOneFails) {
  // A plain step that only supplies a valid ref, so that runResourceFunction can be called
  // directly with hand-made bindings.
  uint64_t step = b.Entrypoint(b.Literal(main, Int(0)));
  Start();
  builtins::Chunk chunk;
  chunk.set_id("f");
  builtins::Outcome o = x->entry->runResourceFunction(NewRawData(types::Resource("r")), chunk, step);
  EXPECT_EQ(o.value, NilData());
  o = x->entry->runResourceFunction(
      NewRawData(types::Resource("q"), Value::Resource(std::make_shared<MockResource>("q", "1"))), chunk, step);
  EXPECT_EQ(o.error.Text(), "cannot retrieve resource definition for resource \"q\"");
  // The type says resource but the value is an int. Only the start of the message is compared, as
  // rfind from position 0 matches a prefix.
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
  // The failed clone is recorded as well, so the second entry has the id "3" of the call that
  // returned the error.
  ASSERT_EQ(clones.size(), 2u);
  EXPECT_EQ(clones[0].fields, std::vector<std::string>{"f"});
  EXPECT_EQ(clones[0].args.at("name").value(), "a");
  EXPECT_EQ(clones[1].id, "3");
}

}  // namespace
}  // namespace llx::testing
