// The chain walk, delivery and resolution of the block executor.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "llx/exec/fixture.h"
#include "providers-sdk/v1/resources/resources.h"

namespace llx::testing {
namespace {

using Walk = ExecTest;

// A literal needs no inputs, so one walk settles it: one report in the log, with the value found
// by its checksum. The report's own ref field stays 0, so a reader has to identify a result by
// CodeID.
TEST_F(Walk, LiteralEntrypointIsReportedOnceUnderItsChecksum) {
  uint64_t five = b.Entrypoint(b.Literal(main, Int(5)));
  Start();
  EXPECT_EQ(Sum(five), "int 5");
  EXPECT_EQ(Count(five), 1u);
  ASSERT_EQ(sink.Log().size(), 1u);
  EXPECT_EQ(sink.Log()[0].Ref, 0u);
}

TEST_F(Walk, OneWalkComputesBothEntrypointsWhenTheHigherNeedsTheLower) {
  uint64_t low = b.Entrypoint(b.Literal(main, Int(2)));
  // Taking the lower step as an argument makes this one depend on it, giving 2 + 3 = 5. It is
  // added later and so has the higher ref.
  uint64_t high = b.Entrypoint(b.Global(main, "sum", types::Int(), {Ref(low), Int(3)}));
  Start();
  EXPECT_EQ(Sum(high), "int 5");
  EXPECT_EQ(Count(low), 1u);
  EXPECT_EQ(Count(high), 1u);
  // Once to find the lower missing, once with it.
  EXPECT_EQ(fns.Calls("sum"), 2);
  // The higher ref is walked first and computes the lower on its way.
  ASSERT_EQ(sink.Log().size(), 2u);
  EXPECT_EQ(sink.Log()[0].CodeID, b.Checksum(low));
}

TEST_F(Walk, ExecutorIdIsAUuidAndTheBlockNumber) {
  b.Entrypoint(b.Literal(main, Int(1)));
  Start();
  // The fixed 4 and the [89ab] class are the version and variant digits of a random (version 4)
  // UUID. The trailing /1 is the number of the main block, the first one the builder adds.
  EXPECT_TRUE(std::regex_match(x->entry->Fields().id(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}/1")))
      << x->entry->Fields().id();
}

// These faults surface as the error Run returns, with nothing sent to the sink. Malformed steps
// inside otherwise valid callback points behave the other way round, see MalformedCodeIsReported.
TEST_F(Walk, ConstructionFailsOnBrokenCallbackPoints) {
  struct Case {
    const char* name;
    // Receives the raw code and the ref of a literal that is not yet a callback point, so a case
    // that leaves the code alone ends with "no callback points".
    void (*broken)(vindlux::llx::CodeV2* code, uint64_t ref);
    std::string error;
  };
  const Case cases[] = {
      {"entrypoint without checksum",
       [](vindlux::llx::CodeV2* c, uint64_t ref) {
         c->mutable_blocks(0)->add_entrypoints(ref);
         // The ref itself is valid and its step exists; what is missing is the checksum that
         // results would be reported under.
         c->mutable_checksums()->erase(ref);
       },
       "llx.executor> cannot execute with invalid ref ID in entrypoint"},
      {"entrypoint with an empty checksum",
       [](vindlux::llx::CodeV2* c, uint64_t ref) {
         c->mutable_blocks(0)->add_entrypoints(ref);
         (*c->mutable_checksums())[ref] = "";
       },
       "llx.executor> cannot execute with invalid ref ID in entrypoint"},
      {"entrypoint 0",
       [](vindlux::llx::CodeV2* c, uint64_t) {
         // Ref 0 gets a checksum in the next statement, so the missing-checksum error cannot hide
         // the one about the number itself.
         c->mutable_blocks(0)->add_entrypoints(0);
         (*c->mutable_checksums())[0] = "zero";
       },
       "llx.executor> cannot execute with invalid ref number in entrypoint"},
      {"datapoint without checksum",
       [](vindlux::llx::CodeV2* c, uint64_t ref) {
         c->mutable_blocks(0)->add_datapoints(ref);
         c->mutable_checksums()->erase(ref);
       },
       "llx.executor> cannot execute with invalid ref ID in datapoint"},
      {"datapoint 0",
       [](vindlux::llx::CodeV2* c, uint64_t) {
         // Datapoints go through the same two checks as entrypoints, but the message names the
         // list the ref came from.
         c->mutable_blocks(0)->add_datapoints(0);
         (*c->mutable_checksums())[0] = "zero";
       },
       "llx.executor> cannot execute with invalid ref number in datapoint"},
      {"no callback points", [](vindlux::llx::CodeV2*, uint64_t) {}, "no callback points"},
      {"no blocks", [](vindlux::llx::CodeV2* c, uint64_t) { c->clear_blocks(); }, "cannot find block 4294967296"},
  };
  for (const Case& c : cases) {
    CodeBuilder cb;
    uint64_t block = cb.AddBlock();
    uint64_t ref = cb.Literal(block, Int(1));
    c.broken(cb.mutable_code(), ref);
    // Declared before the execution, so it is destroyed after it and the execution's reference to
    // the sink stays valid. A fresh sink per case also keeps the empty-log check below about this
    // case alone.
    ResultSink s;
    Execution ex(cb.Finish(), runtime, s);
    multierr::Error err = ex.Run();
    EXPECT_EQ(err.Text(), c.error) << c.name;
    EXPECT_TRUE(s.Log().empty()) << c.name;
  }
}

TEST_F(Walk, NoRunReportsTheFailureToEveryCallbackPoint) {
  uint64_t e = b.Entrypoint(b.Literal(main, Int(1)));
  uint64_t d = b.Datapoint(b.Literal(main, Int(2)));
  // Make builds the execution without walking it, so the reports below can come from NoRun and not
  // from computed values 1 and 2.
  Make();
  // NoRun itself succeeds. The error it is given goes to the sink, once under the entrypoint's
  // checksum and once under the datapoint's.
  ASSERT_FALSE(x->NoRun(multierr::New("no asset")));
  EXPECT_EQ(Sum(e), "EMPTY error: no asset");
  EXPECT_EQ(Sum(d), "EMPTY error: no asset");
}

using Delivery = ExecTest;

TEST_F(Delivery, WaitersRunInRegistrationOrder) {
  // A field that the runtime watches and never updates: delivered by hand.
  runtime->AddResource("r", {{"f", types::Int()}});
  runtime->OnCreate("r", {Created("r", "1")});
  uint64_t r = b.Global(main, "r", types::Resource("r"));
  uint64_t later = b.Datapoint(b.Function(main, "f", types::Int(), r));
  // Both sums take the undelivered field as an argument, so they register as waiters on it during
  // the walk.
  uint64_t first = b.Entrypoint(b.Global(main, "sum", types::Int(), {Ref(later), Int(1)}));
  uint64_t second = b.Entrypoint(b.Global(main, "sum", types::Int(), {Ref(later), Int(2)}));
  Start();
  // Nothing is reported yet: the field has no value and both sums are blocked on it. A report here
  // would mean the manual delivery below no longer tests the waiters.
  ASSERT_TRUE(sink.Log().empty());
  RawDataPtr seven = NewRawData(types::Int(), Value::Int(7));
  // Store has to come before triggerChain. Triggering a ref that has no stored result reports
  // "cannot find results to chunk reference" instead of the value.
  x->entry->Store(later, {seven, false});
  // Delivers 7, which completes 7 + 1 = 8 for the first sum and 7 + 2 = 9 for the second.
  x->entry->triggerChain(later, seven);
  EXPECT_EQ(Sum(first), "int 8");
  EXPECT_EQ(Sum(second), "int 9");
  // `second` (the higher ref) was walked first and so waits first.
  std::vector<std::string> order;
  for (const RawResult& res : sink.Log()) order.push_back(res.CodeID);
  // The delivered ref reports itself before its waiters run, hence three entries with the field's
  // checksum in front.
  EXPECT_EQ(order, (std::vector<std::string>{b.Checksum(later), b.Checksum(second), b.Checksum(first)}));
}

TEST_F(Delivery, ACallbackPointWithoutWaitersIsReportedTwice) {
  uint64_t later = b.Entrypoint(b.Global(main, "later", types::Int(), {Int(7)}));
  Start();
  ASSERT_TRUE(Wait(later, 2));
  // Wait returns once two reports are in. Joining the delivering threads before the exact count
  // gives a surplus third report the chance to show up.
  fns.Join();
  EXPECT_EQ(Count(later), 2u);
  EXPECT_EQ(Sum(later), "int 7");
}

TEST_F(Delivery, ARefThatIsNoCallbackPointIsReportedWithAnEmptyCodeId) {
  uint64_t other = b.Literal(main, Int(3));
  // The entrypoint is needed for the code to run at all, since code without callback points is
  // rejected. The literal above stays outside both lists.
  b.Entrypoint(b.Literal(main, Int(1)));
  Start();
  // Passing the value is not enough: the report is built from the stored results, which do not
  // hold this ref yet, so it carries an error.
  x->entry->triggerChain(other, NewRawData(types::Int(), Value::Int(3)));
  ASSERT_EQ(sink.Count(""), 1u);
  EXPECT_EQ(sink.Text(""), "EMPTY error: exec> cannot find results to chunk reference " + std::to_string(other));
  x->entry->Store(other, {NewRawData(types::Int(), Value::Int(3)), false});
  // The same call as before now finds the stored value and reports it, still without a checksum to
  // name it by.
  x->entry->triggerChain(other, NewRawData(types::Int(), Value::Int(3)));
  EXPECT_EQ(sink.Text(""), "int 3");
}

// The steps form two chains from one field: field to w1 to w11, and field to w2 to w21. One error
// at the root has to travel down both, through steps that are themselves callback points.
TEST_F(Delivery, AnErrorReachesEveryWaitingCallbackPointOnce) {
  runtime->AddResource("r", {{"f", types::Int()}});
  runtime->OnCreate("r", {Created("r", "1")});
  uint64_t r = b.Global(main, "r", types::Resource("r"));
  uint64_t field = b.Datapoint(b.Function(main, "f", types::Int(), r));
  uint64_t w1 = b.Datapoint(b.Global(main, "sum", types::Int(), {Ref(field), Int(1)}));
  uint64_t w2 = b.Datapoint(b.Global(main, "sum", types::Int(), {Ref(field), Int(2)}));
  uint64_t w11 = b.Entrypoint(b.Global(main, "sum", types::Int(), {Ref(w1), Int(3)}));
  uint64_t w21 = b.Entrypoint(b.Global(main, "sum", types::Int(), {Ref(w2), Int(4)}));
  Start();
  ASSERT_TRUE(sink.Log().empty());
  // No Store comes first here, unlike delivery of a value: the error is passed along directly.
  x->entry->triggerChainError(field, multierr::New("gone"));
  for (uint64_t ref : {field, w1, w2, w11, w21}) {
    EXPECT_EQ(Count(ref), 1u) << ref;
    EXPECT_EQ(Sum(ref), "EMPTY error: gone") << ref;
    // The error is reported but not kept, so none of the five refs has a cached result afterwards.
    EXPECT_FALSE(x->entry->results().Has(ref)) << ref;
  }
}

using Errors = ExecTest;

TEST_F(Errors, AnErrorTravelsAsTypedErrorValues) {
  uint64_t fail = b.Datapoint(b.Global(main, "fail", types::Int()));
  // The builtin's name is the operator followed by the operand's type code, and the failing step
  // is its left side. The comparison with 1 cannot be made, so the error becomes its result.
  uint64_t eq = b.Entrypoint(b.Function(main, std::string("==") + types::code::Int, types::Bool(), fail, {Int(1)}));
  Start();
  EXPECT_EQ(Sum(fail), "EMPTY error: failed on purpose");
  EXPECT_EQ(Sum(eq), "EMPTY error: failed on purpose");
  // Each step holds the error under its own result type.
  auto cached = x->entry->results().Load(fail);
  ASSERT_TRUE(cached);
  // The failing global's own error is held with the unset type, although the chunk was declared as
  // an int. The comparison that depends on it holds a bool-typed error.
  EXPECT_EQ(cached->Result->Type, types::Unset());
  auto typed = x->entry->results().Load(eq);
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->Result->Type, types::Bool());
  EXPECT_EQ(typed->Result->Error.Text(), "failed on purpose");
  // Cached: a second walk reports it again without running it.
  x->entry->runChain(fail);
  // The call count stays at 1 while the report count rises to 2: the second walk was answered from
  // the cache.
  EXPECT_EQ(fns.Calls("fail"), 1);
  EXPECT_EQ(Count(fail), 2u);
}

// Ordinary errors are cached, as the test above shows. A not-ready error must not be, or a later
// walk would repeat it instead of trying again.
TEST_F(Errors, NotReadyIsNotCachedAndRunsAgain) {
  // The outcomes are used in order: the first creation fails as not ready, the second yields the
  // resource with id 1.
  runtime->OnCreate("r", {CreationFails(resources::NewNotReadyError()), Created("r", "1")});
  uint64_t r = b.Entrypoint(b.Global(main, "r", types::Resource("r")));
  // Makes one call of "notready" fail, so the first walk gets the error and the second gets 1. It
  // has to be set before Start.
  fns.not_ready = 1;
  uint64_t nr = b.Entrypoint(b.Global(main, "notready", types::Int()));
  Start();
  EXPECT_EQ(Sum(r), "EMPTY error: not ready");
  EXPECT_EQ(Sum(nr), "EMPTY error: not ready");
  EXPECT_FALSE(x->entry->results().Has(r));
  EXPECT_FALSE(x->entry->results().Has(nr));
  x->entry->runChain(r);
  x->entry->runChain(nr);
  // One creation from Start and one from the second walk, which shows the first failure was not
  // reused.
  EXPECT_EQ(runtime->Creates().size(), 2u);
  RawDataPtr created = sink.Latest(b.Checksum(r));
  ASSERT_TRUE(created && created->value.if_resource());
  EXPECT_EQ(created->value.if_resource()->YxlID(), "1");
  EXPECT_EQ(Sum(nr), "int 1");
  EXPECT_EQ(fns.Calls("notready"), 2);
}

// Broken code from a host ends as a reported error, never as an abort.
TEST_F(Errors, MalformedCodeIsReported) {
  struct Case {
    const char* name;
    // Builds the code into `b` (block 1 is `main`); returns the reported ref.
    uint64_t (*build)(CodeBuilder& b, uint64_t main);
    std::string error;  // contained in the reported text
  };
  const Case cases[] = {
      {"a ref to a chunk past the end",
       [](CodeBuilder& b, uint64_t main) {
         // The block number sits in the upper 32 bits: 1 * 4294967296 + 99 = 4294967395, the
         // number in the expected text.
         uint64_t ref = MakeRef(1, 99);
         b.mutable_code()->mutable_blocks(0)->add_entrypoints(ref);
         (*b.mutable_code()->mutable_checksums())[ref] = "past the end";
         return ref;
       },
       "Called a chunk that doesn't exist, ref = 4294967395"},
      {"a primitive without type",
       [](CodeBuilder& b, uint64_t main) { return b.Entrypoint(b.Literal(main, Primitive())); },
       "cannot convert primitive with NO type information"},
      {"a self reference",
       [](CodeBuilder& b, uint64_t main) {
         // A step's ref is known once it has been added, so a plain literal goes in first and its
         // primitive is then overwritten with a ref to itself.
         uint64_t self = b.Literal(main, Int(0));
         *b.mutable_code()->mutable_blocks(0)->mutable_chunks(0)->mutable_primitive() = Ref(self);
         return b.Entrypoint(self);
       },
       "a step may only use earlier steps of its block"},
      {"mutual references",
       [](CodeBuilder& b, uint64_t main) {
         uint64_t one = b.Literal(main, Int(0));
         // Step two refers to step one, and the overwrite below points one back at two, closing a
         // cycle of two steps.
         uint64_t two = b.RefChunk(main, one);
         *b.mutable_code()->mutable_blocks(0)->mutable_chunks(0)->mutable_primitive() = Ref(two);
         return b.Entrypoint(two);
       },
       "a step may only use earlier steps of its block"},
      {"a forward reference",
       [](CodeBuilder& b, uint64_t main) {
         uint64_t one = b.Literal(main, Int(0));
         uint64_t two = b.Literal(main, Int(1));
         *b.mutable_code()->mutable_blocks(0)->mutable_chunks(0)->mutable_primitive() = Ref(two);
         // There is no cycle here, as two is a plain literal. Using a step that comes later in the
         // block is already enough to be refused.
         return b.Entrypoint(one);
       },
       "a step may only use earlier steps of its block"},
      {"a step of another block run as an entrypoint",
       [](CodeBuilder& b, uint64_t main) {
         uint64_t one = b.Literal(main, Int(0));
         uint64_t other = b.AddBlock();
         uint64_t two = b.RefChunk(other, one);
         // The step lives in the second block but is listed among the first block's entrypoints,
         // so it is run from a block it does not belong to.
         b.mutable_code()->mutable_blocks(0)->add_entrypoints(two);
         return two;
       },
       "a step may only use earlier steps of its block"},
      {"a value of the enclosing block that was never computed",
       [](CodeBuilder& b, uint64_t main) {
         // This literal is neither a callback point of main nor an argument of one, so nothing
         // computes it before the inner block asks for its value.
         uint64_t unused = b.Literal(main, Int(0));
         uint64_t inner = b.AddBlock();
         b.Entrypoint(b.RefChunk(inner, unused));
         return b.Entrypoint(b.Global(main, "call", types::Block(), {BlockArg(inner)}));
       },
       "value not computed"},
      {"a block call with too few arguments",
       [](CodeBuilder& b, uint64_t main) {
         uint64_t inner = b.AddBlock();
         uint64_t p = b.Placeholder(inner, types::Int());
         // The inner block declares two parameters while the call below passes one value, Int(1).
         // The error appears even though the block's entrypoint uses just the first.
         b.Placeholder(inner, types::Int());
         b.Entrypoint(b.RefChunk(inner, p));
         return b.Entrypoint(b.Global(main, "call", types::Block(), {BlockArg(inner), Int(1)}));
       },
       "not enough arguments"},
      {"a block call of a missing block",
       [](CodeBuilder& b, uint64_t main) {
         // The Int(0) argument holds the place of the block and is replaced below by a function
         // ref to block 9, which this code does not have.
         uint64_t ref = b.Entrypoint(b.Global(main, "call", types::Block(), {Int(0)}));
         *b.mutable_code()->mutable_blocks(0)->mutable_chunks(0)->mutable_function()->mutable_args(0) =
             FunctionPrimitive(MakeRef(9, 0));
         return ref;
       },
       "block function is nil"},
      {"a block call over lists of a missing block",
       [](CodeBuilder& b, uint64_t main) {
         // As in the previous case, but through "each", whose second argument is the list side of
         // the call; both ways of calling a block must notice that it is missing.
         uint64_t ref = b.Entrypoint(b.Global(main, "each", types::Block(), {Int(0), Int(2)}));
         *b.mutable_code()->mutable_blocks(0)->mutable_chunks(0)->mutable_function()->mutable_args(0) =
             FunctionPrimitive(MakeRef(9, 0));
         return ref;
       },
       "block function is nil"},
      {"a single-value block without entrypoints",
       [](CodeBuilder& b, uint64_t main) {
         uint64_t inner = b.AddSingleValueBlock();
         // A datapoint does not count as the block's value: the inner block has a callback point
         // and still fails for want of an entrypoint.
         b.Datapoint(b.Literal(inner, Int(1)));
         return b.Entrypoint(b.Global(main, "call", types::Block(), {BlockArg(inner)}));
       },
       "single-value block has no entrypoint"},
      {"block calls nested without end",
       [](CodeBuilder& b, uint64_t main) {
         uint64_t inner = b.AddBlock();
         uint64_t self = b.Literal(inner, Int(0));
         b.Entrypoint(self);
         // Index 1 is the inner block. Its literal is turned into a "call" whose argument is that
         // same block, so each run starts another until the depth limit ends it.
         auto* chunk = b.mutable_code()->mutable_blocks(1)->mutable_chunks(0);
         chunk->set_call(vindlux::llx::Chunk::FUNCTION);
         chunk->set_id("call");
         *chunk->mutable_function()->add_args() = BlockArg(inner);
         return b.Entrypoint(b.Global(main, "call", types::Block(), {BlockArg(inner)}));
       },
       "block calls are nested deeper than 100 levels"},
      {"arrays nested too deeply",
       [](CodeBuilder& b, uint64_t main) {
         Primitive p = Int(1);
         // Wraps the value in one more array per round, ending five levels past the limit so that
         // conversion of the primitive has to refuse it.
         for (int i = 0; i < kMaxValueDepth + 5; ++i) p = ArrayPrimitive({p}, types::Int());
         uint64_t ref = b.Literal(main, Int(0));
         *b.mutable_code()->mutable_blocks(0)->mutable_chunks(0)->mutable_primitive() = p;
         return b.Entrypoint(ref);
       },
       "value nesting is deeper than 100 levels"},
      {"a missing property",
       [](CodeBuilder& b, uint64_t main) { return b.Entrypoint(b.Property(main, "nope", types::Int())); },
       "cannot find property 'nope'"},
      {"a chunk of unknown kind",
       [](CodeBuilder& b, uint64_t main) {
         uint64_t ref = b.Literal(main, Int(0));
         // The cast stores a call kind the executor does not handle, and the same 7 comes back in
         // the error text.
         b.mutable_code()->mutable_blocks(0)->mutable_chunks(0)->set_call(static_cast<vindlux::llx::Chunk::Call>(7));
         return b.Entrypoint(ref);
       },
       "Tried to run a chunk which has an unknown type: 7"},
      {"a global without handler",
       [](CodeBuilder& b, uint64_t main) { return b.Entrypoint(b.Global(main, "nohandler", types::Int())); },
       "found function nohandler but no handler. this should not happen and points to an implementation error"},
  };
  for (const Case& c : cases) {
    CodeBuilder cb;
    uint64_t m = cb.AddBlock();
    uint64_t ref = c.build(cb, m);
    std::string checksum = cb.code().checksums().count(ref) ? cb.code().checksums().at(ref) : "";
    ResultSink s;
    Execution ex(cb.Finish(), runtime, s);
    // This loop builds its executions directly and not through Make, so the test globals and
    // dispatch have to be installed by hand before Run.
    ex.ctx->globals = fns.table;
    ex.ctx->dispatch = TestDispatch;
    multierr::Error err = ex.Run();
    // Run must succeed here: the malformed step is found during the walk, and its error arrives
    // through the sink under the ref's checksum.
    ASSERT_FALSE(err) << c.name << ": " << err.Text();
    ASSERT_TRUE(s.WaitFor(checksum, 1, std::chrono::seconds(10))) << c.name;
    // Looks for the expected words anywhere in the report, which also carries a prefix and may
    // carry further context.
    EXPECT_NE(s.Text(checksum).find(c.error), std::string::npos) << c.name << ": " << s.Text(checksum);
  }
}

}  // namespace
}  // namespace llx::testing
