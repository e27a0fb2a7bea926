// The builtins through the real executor: the process's global functions and
// builtin table (the executor's defaults), on code built chunk by chunk as
// the compiler emits it, with the fake runtime as host.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "llx/builtins/table.h"
#include "llx/convert.h"
#include "llx/exec/fixture.h"
#include "llx/testing/fake_executor.h"

namespace llx::testing {
namespace {

namespace code = types::code;
using builtins::Op;

class Builtins : public ExecTest {
 protected:
  Builtins() { test_functions = false; }

  static Primitive List(std::vector<int64_t> ints) {
    std::vector<Primitive> elements;
    for (int64_t i : ints) elements.push_back(Int(i));
    return ArrayPrimitive(std::move(elements), types::Int());
  }
  static Value IntList(std::vector<int64_t> ints) {
    ValueList values;
    for (int64_t i : ints) values.push_back(Value::Int(i));
    return Value::List(std::move(values));
  }
  // A block of one int parameter whose entrypoint is `param > 1`.
  uint64_t GreaterThanOne() {
    uint64_t block = b.AddBlock();
    uint64_t p = b.Placeholder(block, types::Int());
    b.Entrypoint(b.Function(block, Op(">", code::Int), types::Bool(), p, {Int(1)}));
    return block;
  }
};

TEST_F(Builtins, RowsRunOnTheWalksValues) {
  struct Case {
    const char* name;
    Primitive left;
    std::string key;
    types::Type type;
    Primitive right;
    std::string want;
    uint64_t ref = 0;
  };
  std::vector<Case> cases = {
      {"int == int", Int(5), Op("==", code::Int), types::Bool(), Int(5), "true"},
      {"int == int, unequal", Int(5), Op("==", code::Int), types::Bool(), Int(6), "false"},
      {"string < int: the text as a number", Str("998"), Op("<", code::Int), types::Bool(), Int(999), "true"},
      {"int + int", Int(40), Op("+", code::Int), types::Int(), Int(2), "int 42"},
      {"string contains string", Str("ethernet1/12"), Op("contains", code::String), types::Bool(), Str("net1/"),
       "true"},
      {"a row the family lacks", Int(1), "nope", types::Int(), Int(1),
       "EMPTY error: cannot find function 'nope' for type 'int'"},
  };
  for (Case& c : cases) {
    uint64_t left = b.Literal(main, c.left);
    c.ref = b.Entrypoint(b.Function(main, c.key, c.type, left, {c.right}));
  }
  // A row on the value of another row: (30 + 12) == 42, the sum only a step
  // of the walk.
  uint64_t thirty = b.Literal(main, Int(30));
  uint64_t sum = b.Function(main, Op("+", code::Int), types::Int(), thirty, {Int(12)});
  uint64_t chained = b.Entrypoint(b.Function(main, Op("==", code::Int), types::Bool(), sum, {Int(42)}));
  Start();
  for (const Case& c : cases) {
    EXPECT_EQ(Sum(c.ref), c.want) << c.name;
    // Failures are cached as well: the step does not run again.
    EXPECT_TRUE(x->entry->results().Has(c.ref)) << c.name;
  }
  EXPECT_EQ(Sum(chained), "true");
  EXPECT_EQ(Count(sum), 0u);
  ASSERT_TRUE(x->entry->results().Has(sum));
}

TEST_F(Builtins, CallsOnABoundValueGoToTheSchemaTheTableOrTheRuntime) {
  runtime->AddResource("r", {{"length", types::Int()}, {"parent", types::Resource("r")}, {"f", types::Int()}});
  runtime->OnCreate("r", {Created("r", "1")});
  runtime->OnWatch("length", {Watch::When::Sync, {Update{Value::Int(7), {}}}, {}});
  runtime->OnWatch("parent", {Watch::When::Sync, {Update{Value(), {}}}, {}});
  runtime->AddResource("inner", {{"length", types::Int()}});
  runtime->AddResource("outer", {{"inner", types::Resource("inner")}, {"name", types::String()}});
  (*runtime->schema().Resources["outer"]->Fields)["inner"]->IsEmbedded = true;
  runtime->OnCreate("outer", {Created("outer", "2")});
  uint64_t r = b.Global(main, "r", types::Resource("r"));
  // The schema's field "length" wins over the resource row "length", also
  // when it comes from an embedded resource.
  uint64_t length = b.Entrypoint(b.Function(main, "length", types::Int(), r));
  uint64_t outer = b.Global(main, "outer", types::Resource("outer"));
  uint64_t embedded = b.Entrypoint(b.Function(main, "length", types::Int(), outer));
  // Neither a field nor a row: the runtime is asked all the same.
  uint64_t other = b.Function(main, "other", types::Int(), r);
  b.Datapoint(other);
  // A field of a null resource is null at once, without a watcher.
  uint64_t parent = b.Function(main, "parent", types::Resource("r"), r);
  uint64_t of_null = b.Entrypoint(b.Function(main, "f", types::Int(), parent));
  // Values of type score have no family.
  Primitive score;
  score.set_type(types::Score().bytes());
  score.set_value("\x01");
  uint64_t s = b.Literal(main, score);
  uint64_t no_family = b.Entrypoint(b.Function(main, "length", types::Int(), s));
  Start();

  EXPECT_EQ(Sum(length), "int 7");
  EXPECT_EQ(Sum(embedded), "int 7");
  EXPECT_EQ(Sum(other), "none");
  EXPECT_EQ(Sum(of_null), "null null");
  EXPECT_EQ(Sum(no_family), "EMPTY error: cannot find functions for type 'score' (called 'length')");
  std::vector<std::string> fields;
  std::string other_watcher;
  for (const FakeRuntime::WatchCall& w : runtime->Watches()) {
    fields.push_back(w.field);
    if (w.field == "other") other_watcher = w.watcher_id;
  }
  std::sort(fields.begin(), fields.end());
  EXPECT_EQ(fields, (std::vector<std::string>{"length", "length", "other", "parent"}));
  EXPECT_EQ(other_watcher, x->entry->Fields().id() + std::string(1, '\0') + std::to_string(other));
}

TEST_F(Builtins, GlobalsRunInTheWalk) {
  uint64_t one = b.AddSingleValueBlock();
  b.Entrypoint(b.Literal(one, Int(1)));
  uint64_t two = b.AddSingleValueBlock();
  b.Entrypoint(b.Literal(two, Int(2)));
  Primitive none = ArrayPrimitive({}, types::Any());
  uint64_t five = b.Literal(main, Int(5));
  uint64_t is_five = b.Function(main, Op("==", code::Int), types::Bool(), five, {Int(5)});
  uint64_t list = b.Literal(main, List({1, 2}));
  struct Case {
    const char* name;
    std::string id;
    std::vector<Primitive> args;
    std::string want;
    uint64_t ref = 0;
  };
  std::vector<Case> cases = {
      {"if on a row's value", "if", {Ref(is_five), BlockArg(one), none, BlockArg(two), none}, "int 1"},
      {"if: the else block", "if", {BoolPrimitive(false), BlockArg(one), none, BlockArg(two), none}, "int 2"},
      {"if: no case holds, no else", "if", {BoolPrimitive(false), BlockArg(one), none}, "null null"},
      {"if: an else block without its arguments",
       "if",
       {BoolPrimitive(false), BlockArg(one), none, BlockArg(two)},
       "EMPTY error: Called if with 4 arguments, expected an argument list after the else block"},
      {"return", "return", {Ref(five)}, "int 5"},
      {"return without arguments", "return", {}, "EMPTY error: Called return with no arguments, expected one"},
      {"typeof a list", "typeof", {Ref(list)}, "string \"[]int\""},
      {"typeof with two arguments",
       "typeof",
       {Int(1), Int(2)},
       "EMPTY error: Called `typeof` with 2 arguments, expected one"},
  };
  for (Case& c : cases) c.ref = b.Entrypoint(b.Global(main, c.id, types::Any(), c.args));
  Start();
  for (const Case& c : cases) EXPECT_EQ(Sum(c.ref), c.want) << c.name;
}

TEST_F(Builtins, ListWhereRunsItsBlockPerElement) {
  uint64_t list = b.Literal(main, List({1, 2, 3}));
  uint64_t kept = b.Entrypoint(
      b.Function(main, "where", types::Array(types::Int()), list, {Ref(list), BlockArg(GreaterThanOne())}));
  // A run that fails is undecided: its element stays, the error with it.
  uint64_t failing = b.AddBlock();
  uint64_t p = b.Placeholder(failing, types::Int());
  b.Entrypoint(b.Function(failing, "nope", types::Bool(), p));
  uint64_t undecided =
      b.Entrypoint(b.Function(main, "where", types::Array(types::Int()), list, {Ref(list), BlockArg(failing)}));
  Start();
  ASSERT_TRUE(Wait(kept));
  ASSERT_TRUE(Wait(undecided));
  EXPECT_EQ(Sum(kept), "[]int [2,3]");
  RawDataPtr v = sink.Latest(b.Checksum(undecided));
  ASSERT_TRUE(v);
  EXPECT_EQ(ValueLiteral(v->value), ValueLiteral(IntList({1, 2, 3})));
  // Three failed runs, one error.
  EXPECT_EQ(v->Error.Text(), "1 error occurred:\n\t* cannot find function 'nope' for type 'int'\n");
}

TEST_F(Builtins, ResourceWhereClonesTheResourceWithTheKeptElements) {
  runtime->AddResource("users",
                       {{"list", types::Array(types::Int())}, {"id", types::String()}, {"name", types::String()}});
  runtime->schema().Resources["users"]->Fields->at("id")->IsMandatory = true;
  runtime->OnCreate("users", {Created("users", "all")});
  runtime->OnWatch("list", {Watch::When::Sync, {Update{IntList({1, 2, 3}), {}}}, {}});
  uint64_t users = b.Global(main, "users", types::Resource("users"));
  uint64_t list = b.Function(main, "list", types::Array(types::Int()), users);
  uint64_t length = b.Entrypoint(b.Function(main, "length", types::Int(), users, {Ref(list)}));
  uint64_t block = GreaterThanOne();
  uint64_t where =
      b.Entrypoint(b.Function(main, "where", types::Resource("users"), users, {Ref(list), BlockArg(block)}));
  Start();
  ASSERT_TRUE(Wait(where));

  EXPECT_EQ(Sum(length), "int 3");
  RawDataPtr v = sink.Latest(b.Checksum(where));
  ASSERT_TRUE(v && v->value.if_resource());
  EXPECT_EQ(v->Type, types::Resource("users"));
  EXPECT_FALSE(v->Error);
  std::vector<FakeRuntime::CloneCall> clones = runtime->Clones();
  ASSERT_EQ(clones.size(), 1u);
  EXPECT_EQ(clones[0].resource, "users");
  EXPECT_EQ(clones[0].id, b.code().id() + std::to_string(BlockNumber(block)));
  EXPECT_EQ(v->value.if_resource()->YxlID(), clones[0].id);
  EXPECT_EQ(clones[0].fields, std::vector<std::string>{"id"});
  ASSERT_EQ(clones[0].args.count("list"), 1u);
  EXPECT_EQ(ValueLiteral(PrimitiveRawData(clones[0].args.at("list"))->value), ValueLiteral(IntList({2, 3})));
}

TEST_F(Builtins, FieldDuplicatesCarriesTheRunsErrorsWhenItRefuses) {
  uint64_t list = b.Literal(main, List({0, 1, 2, 3}));
  uint64_t failing = b.AddBlock();
  uint64_t p = b.Placeholder(failing, types::Int());
  b.Entrypoint(b.Function(failing, "nope", types::Int(), p));
  uint64_t dupes = b.Entrypoint(
      b.Function(main, "fieldDuplicates", types::Array(types::Int()), list, {Ref(list), BlockArg(failing)}));
  Start();
  ASSERT_TRUE(Wait(dupes));
  RawDataPtr v = sink.Latest(b.Checksum(dupes));
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->value.is_none());
  EXPECT_EQ(v->Error.Text(),
            "2 errors occurred:\n\t* cannot extract duplicates from array, field must be a basic type\n"
            "\t* cannot find function 'nope' for type 'int'\n");
}

TEST_F(Builtins, DictMapWaitsForRunsThatReportLater) {
  // r.d.map(e => e + r.f) over the dict [1, 2, 3], with r.f arriving later
  // from the runtime's threads: the list comes once, whole, and what depends
  // on it sees only that list.
  runtime->AddResource("r", {{"d", types::Dict()}, {"f", types::Int()}});
  runtime->OnCreate("r", {Created("r", "1")});
  runtime->OnWatch("d", {Watch::When::Sync, {Update{IntList({1, 2, 3}), {}}}, {}});
  runtime->OnWatch("f", {Watch::When::Later, {Update{Value::Int(100), {}}}, {}, std::chrono::milliseconds(5)});
  uint64_t r = b.Global(main, "r", types::Resource("r"));
  uint64_t d = b.Function(main, "d", types::Dict(), r);
  uint64_t block = b.AddBlock();
  uint64_t e = b.Placeholder(block, types::Dict());
  uint64_t f = b.Function(block, "f", types::Int(), r);
  b.Entrypoint(b.Function(block, Op("+", code::Int), types::Int(), e, {Ref(f)}));
  uint64_t map = b.Entrypoint(b.Function(main, "map", types::Array(types::Int()), d, {Ref(d), BlockArg(block)}));
  uint64_t length = b.Entrypoint(b.Function(main, "length", types::Int(), map));
  Start();
  ASSERT_TRUE(Wait(length));
  runtime->Join();
  EXPECT_EQ(Sum(map), "[]int [101,102,103]");
  EXPECT_EQ(Count(map), 1u) << "nothing delivered before every run reported";
  EXPECT_EQ(Sum(length), "int 3");
  EXPECT_EQ(Count(length), 1u);
}

// A step that runs again while a value it needs is still being computed
// (a second step asks for it first) waits for that value: it neither
// reports nor caches what it would answer from a null operand, and once the
// value is delivered the step, and what is computed from it, hold what the
// delivered value gives.
class LateArguments : public Builtins {
 protected:
  // A fresh runtime whose resource "r" has the int field "f", delivered as 5
  // once the test releases it.
  static std::shared_ptr<FakeRuntime> Runtime() {
    auto rt = std::make_shared<FakeRuntime>();
    rt->AddResource("r", {{"f", types::Int()}});
    rt->OnCreate("r", {Created("r", "1")});
    rt->OnWatch("f", {Watch::When::Held, {Update{Value::Int(5), {}}}, {}});
    return rt;
  }
  // r.f in `block`.
  static uint64_t LateField(CodeBuilder& cb, uint64_t block) {
    return cb.Function(block, "f", types::Int(), cb.Global(block, "r", types::Resource("r")));
  }
};

TEST_F(LateArguments, TheStepAndItsDependentsHoldTheDeliveredValue) {
  struct Case {
    const char* name;
    // Adds to `main` the step that uses `late`; returns the step.
    uint64_t (*step)(CodeBuilder& b, uint64_t main, uint64_t late);
    std::string want;       // the step's value after the delivery
    std::string type_name;  // its type's name
  };
  const Case cases[] = {
      {"an operand: 5 == late",
       [](CodeBuilder& b, uint64_t main, uint64_t late) {
         return b.Function(main, Op("==", code::Int), types::Bool(), b.Literal(main, Int(5)), {Ref(late)});
       },
       "true", "bool"},
      {"a list element: [late]",
       [](CodeBuilder& b, uint64_t main, uint64_t late) {
         return b.Literal(main, ArrayPrimitive({Ref(late)}, types::Int()));
       },
       "[]int [5]", "[]int"},
      {"a block argument: if (true) { arg } with late",
       [](CodeBuilder& b, uint64_t main, uint64_t late) {
         uint64_t inner = b.AddSingleValueBlock();
         b.Entrypoint(b.RefChunk(inner, b.Placeholder(inner, types::Int())));
         return b.Global(main, "if", types::Int(),
                         {BoolPrimitive(true), BlockArg(inner), ArrayPrimitive({Ref(late)}, types::Any())});
       },
       "int 5", "int"},
  };
  for (const Case& c : cases) {
    CodeBuilder cb;
    uint64_t m = cb.AddBlock();
    uint64_t step = cb.Entrypoint(c.step(cb, m, LateField(cb, m)));
    // Two steps on it: the second asks for it while the first waits on it.
    uint64_t same = cb.Entrypoint(cb.Global(m, "return", types::Any(), {Ref(step)}));
    uint64_t type = cb.Entrypoint(cb.Global(m, "typeof", types::String(), {Ref(step)}));
    auto rt = Runtime();
    ResultSink s;
    Execution ex(cb.Finish(), rt, s);
    ASSERT_FALSE(ex.Run()) << c.name;
    EXPECT_EQ(s.Count(cb.Checksum(step)), 0u) << c.name;
    EXPECT_FALSE(ex.entry->results().Has(step)) << c.name;
    rt->Release();
    rt->Join();
    EXPECT_EQ(s.Text(cb.Checksum(step)), c.want) << c.name;
    EXPECT_EQ(s.Text(cb.Checksum(same)), c.want) << c.name;
    EXPECT_EQ(s.Text(cb.Checksum(type)), "string \"" + c.type_name + "\"") << c.name;
  }
}

TEST_F(LateArguments, OperandsWithSeveralDependentsAreNotAnsweredEarly) {
  // W = 5 == s, with s delivered later as 5, and two steps on W.
  runtime = Runtime();
  uint64_t late = LateField(b, main);
  uint64_t w = b.Entrypoint(b.Function(main, Op("==", code::Int), types::Bool(), b.Literal(main, Int(5)), {Ref(late)}));
  uint64_t yes = b.Entrypoint(b.Function(main, Op("==", code::Bool), types::Bool(), w, {BoolPrimitive(true)}));
  uint64_t no = b.Entrypoint(b.Function(main, Op("!=", code::Bool), types::Bool(), w, {BoolPrimitive(true)}));
  Start();
  EXPECT_TRUE(sink.Log().empty());
  runtime->Release();
  runtime->Join();
  EXPECT_EQ(Sum(w), "true");
  EXPECT_EQ(Sum(yes), "true");
  EXPECT_EQ(Sum(no), "false");
  EXPECT_EQ(Count(w), 1u);
}

TEST_F(LateArguments, AResourceIsCreatedOnceWithTheDeliveredArgument) {
  runtime = Runtime();
  runtime->OnCreate("res", {Created("res", "1")});
  uint64_t late = LateField(b, main);
  uint64_t res = b.Global(main, "res", types::Resource("res"), {Str("name"), Ref(late)});
  uint64_t is_null = b.Entrypoint(b.Function(main, Op("==", code::Nil), types::Bool(), res, {NilPrimitive()}));
  uint64_t not_null = b.Entrypoint(b.Function(main, Op("!=", code::Nil), types::Bool(), res, {NilPrimitive()}));
  Start();
  auto creates = [&] {
    std::vector<FakeRuntime::CreateCall> out;
    for (const FakeRuntime::CreateCall& c : runtime->Creates()) {
      if (c.name == "res") out.push_back(c);
    }
    return out;
  };
  EXPECT_TRUE(creates().empty());
  runtime->Release();
  runtime->Join();
  ASSERT_EQ(creates().size(), 1u);
  ASSERT_TRUE(creates()[0].args.has_value());
  ASSERT_EQ(creates()[0].args->count("name"), 1u);
  EXPECT_EQ(Describe(builtins::Outcome{PrimitiveRawData(creates()[0].args->at("name")), 0, {}}), "int 5");
  EXPECT_EQ(Sum(is_null), "false");
  EXPECT_EQ(Sum(not_null), "true");
}

}  // namespace
}  // namespace llx::testing
