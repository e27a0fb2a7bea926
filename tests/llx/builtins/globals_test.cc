/*
 * Runs the handlers in the GlobalFunctionsV2() table one at a time, with no program around them. A
 * test builds a call chunk with FakeExecutor::Call, looks the handler up by name and invokes it
 * with an Exec, which answers argument references from a script and records block runs and created
 * resources. Describe turns the resulting value, awaited reference or error into one line of text,
 * so expectations are plain strings. Recordings pile up in an executor, so the table loops build a
 * fresh one for each case.
 */
#include "llx/builtins/globals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "llx/primitive.h"
#include "llx/testing/code_builder.h"
#include "llx/testing/fake_executor.h"
#include "llx/testing/values.h"

namespace llx::builtins {
namespace {

using llx::testing::BlockArg;
using llx::testing::BoolData;
using llx::testing::Describe;
using llx::testing::FakeExecutor;
using llx::testing::Gives;
using llx::testing::kStepRef;

// The references have to differ from each other so a test can tell which block ran, and from 0,
// which the If and Switch tables use for "no block ran". The low 32 bits stay clear: 2 << 32 is
// 8589934592.
constexpr uint64_t kBlockA = uint64_t{2} << 32;
constexpr uint64_t kBlockB = uint64_t{3} << 32;
constexpr uint64_t kBlockC = uint64_t{4} << 32;

// Records the bound value of block runs and the resources created.
class Exec : public FakeExecutor {
 public:
  // One entry is pushed per run, before the base class takes over, so that bounds[0] can be read
  // beside BlockCalls()[0]. The base class still decides the outcome.
  Outcome runBlock(const RawDataPtr& bound, const Primitive& fn, ArgSpan args, uint64_t ref) override {
    bounds.push_back(bound);
    return FakeExecutor::runBlock(bound, fn, args, ref);
  }
  // Keeps copies and not a pointer to fn, because the chunk built inside Call() is gone by the
  // time a test looks at the recording.
  Outcome createResource(const std::string& name, const Function& fn, uint64_t ref) override {
    created.push_back(name);
    created_args = fn.args_size();
    created_type = fn.type();
    return FakeExecutor::createResource(name, fn, ref);
  }
  // An entry is nullptr when the block was run without a bound value, which the tests tell apart
  // from a bound value.
  std::vector<RawDataPtr> bounds;
  std::vector<std::string> created;
  // Starts at -1 so that "never called" differs from a call with 0 arguments.
  int created_args = -1;
  std::string created_type;
};

// The argument list that follows a block argument.
Primitive List(std::vector<Primitive> elements = {}) { return ArrayPrimitive(std::move(elements), types::Any()); }

// Builds a map with a single entry, typed as string to any. The version cases pass it as their
// options argument, and one ip case passes it as a value of the wrong kind.
Primitive Map(std::string key, Primitive value) {
  Primitive p;
  p.set_type(types::Map(types::String(), types::Any()).bytes());
  (*p.mutable_map())[key] = std::move(value);
  return p;
}

// An empty type leaves the function with the type FakeExecutor::Call gave it; only the
// createResource test needs its own. A name that is not in the table comes back as a "no global"
// error, so a mistyped row fails its expectation instead of dereferencing end().
Outcome Call(Exec& e, const std::string& name, const std::vector<Primitive>& args, const std::string& type = "") {
  Chunk c = FakeExecutor::Call(name, args);
  if (!type.empty()) c.mutable_function()->set_type(type);
  auto it = GlobalFunctionsV2().find(name);
  if (it == GlobalFunctionsV2().end()) return Outcome{nullptr, 0, multierr::New("no global")};
  return it->second(e, c.function(), kStepRef);
}

TEST(Globals, TheTableHasItsSeventeenEntries) {
  std::vector<std::string> names;
  for (const auto& [name, handler] : GlobalFunctionsV2()) {
    names.push_back(name);
    EXPECT_TRUE(handler) << name;
  }
  // The comparison is order-sensitive: names are expected in byte order, so "$regex" comes before
  // the letters and "{}" after them. A new global has to be inserted here at its sorted place.
  EXPECT_EQ(names,
            (std::vector<std::string>{"$regex", "bool", "createResource", "dict", "expect", "float", "if", "int", "ip",
                                      "return", "score", "semver", "string", "switch", "typeof", "version", "{}"}));
}

TEST(Globals, Conversions) {
  // NaN has a result of its own in each conversion: string gives "NaN", int gives 0, and bool
  // gives true because NaN is not equal to zero.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Infinity prints with its sign in both directions, "+Inf" and "-Inf".
  const double inf = std::numeric_limits<double>::infinity();
  // A time stands for a value that string and dict cannot convert. Both give an untyped null, not
  // an error.
  timex_::Time t = timex_::Time::FromUnix(0, 0, timex_::Zone::UTC());
  // Number rules pinned by the rows: string prints floats with two decimals (3.14159 gives "3.14",
  // 2.5 gives "2.50"); int drops the fraction toward zero (-2.9 gives -2) and clamps at the
  // largest int64, so 1e300 gives 9223372036854775807. A score converts the same way first and is
  // range-checked afterwards, which is why 75.9 is accepted as 75 and the error for 1e300 quotes
  // the clamped number.
  struct Case {
    std::string name;
    // For version and semver the second argument is an options map whose "type" picks the format
    // to check. "1:2.3.4" passes as debian but not as semver or python, while "1!2.3.4" passes as
    // python. "SemVer" is accepted like "semver", whereas an unsupported name is quoted back as
    // written. Arguments after the map are ignored.
    std::vector<Primitive> args;
    // Text starting with "fails:" means the call itself failed. "version error:" is different: the
    // call returns a version value that carries the error, so a badly formed version does not stop
    // the caller, but an unsupported type does.
    std::string want;
  } cases[] = {
      {"string", {FloatPrimitive(3.14159)}, "string \"3.14\""},
      {"string", {FloatPrimitive(2.5)}, "string \"2.50\""},
      {"string", {BoolPrimitive(true)}, "string \"true\""},
      {"string", {IntPrimitive(-12)}, "string \"-12\""},
      {"string", {StringPrimitive("x")}, "string \"x\""},
      {"string", {TimePrimitive(&t)}, "null null"},
      {"string", {NilPrimitive()}, "null null"},
      {"string", {FloatPrimitive(nan)}, "string \"NaN\""},
      {"string", {FloatPrimitive(inf)}, "string \"+Inf\""},
      {"string", {FloatPrimitive(-inf)}, "string \"-Inf\""},
      {"$regex", {IntPrimitive(7)}, "regex /7/"},
      {"int", {StringPrimitive("12a")}, "fails: parsing \"12a\": invalid syntax"},
      {"int", {StringPrimitive("99999999999999999999")}, "fails: parsing \"99999999999999999999\": value out of range"},
      {"int", {StringPrimitive("-42")}, "int -42"},
      {"int", {FloatPrimitive(2.9)}, "int 2"},
      {"int", {FloatPrimitive(-2.9)}, "int -2"},
      {"int", {FloatPrimitive(1e300)}, "int 9223372036854775807"},
      {"int", {FloatPrimitive(nan)}, "int 0"},
      {"int", {BoolPrimitive(true)}, "int 1"},
      {"int", {NilPrimitive()}, "null null"},
      {"float", {StringPrimitive("1e3")}, "float 1000"},
      {"float", {StringPrimitive("x")}, "fails: parsing \"x\": invalid syntax"},
      {"float", {StringPrimitive("1e999")}, "fails: parsing \"1e999\": value out of range"},
      {"float", {IntPrimitive(3)}, "float 3"},
      {"float", {BoolPrimitive(false)}, "float 0"},
      {"float", {NilPrimitive()}, "null null"},
      {"bool", {StringPrimitive("TRUE")}, "false"},
      {"bool", {StringPrimitive("true")}, "true"},
      {"bool", {IntPrimitive(0)}, "false"},
      {"bool", {FloatPrimitive(nan)}, "true"},
      {"bool", {NilPrimitive()}, "null null"},
      {"dict", {IntPrimitive(3)}, "dict 3"},
      {"dict", {TimePrimitive(&t)}, "null null"},
      {"score", {BoolPrimitive(true)}, "score <unknown-score-type>"},
      {"score", {IntPrimitive(75)}, "score 75"},
      {"score", {FloatPrimitive(75.9)}, "score 75"},
      {"score", {FloatPrimitive(1e300)}, "fails: Not a valid score (9223372036854775807)"},
      {"score", {IntPrimitive(101)}, "fails: Not a valid score (101)"},
      {"score", {StringPrimitive("nope")}, "fails: Cannot parse this CVSS vector into a Zorbel score"},
      {"typeof", {IntPrimitive(1)}, "string \"int\""},
      {"typeof", {NilPrimitive()}, "string \"null\""},
      {"version", {StringPrimitive("1:2.3.4"), Map("type", StringPrimitive("debian"))}, "version 1:2.3.4"},
      {"version",
       {StringPrimitive("1:2.3.4"), Map("type", StringPrimitive("semver"))},
       "version error: version '1:2.3.4' is not a semantic version"},
      {"version",
       {StringPrimitive("1:2.3.4"), Map("type", StringPrimitive("SemVer"))},
       "version error: version '1:2.3.4' is not a semantic version"},
      {"semver",
       {StringPrimitive("1:2.3.4"), Map("type", StringPrimitive("python"))},
       "version error: version '1:2.3.4' is not a python version"},
      {"version", {StringPrimitive("1!2.3.4"), Map("type", StringPrimitive("python"))}, "version 1!2.3.4"},
      {"version",
       {StringPrimitive("x"), Map("type", StringPrimitive("all")), Map("other", IntPrimitive(1))},
       "version x"},
      {"version",
       {StringPrimitive("1.2.3"), Map("type", StringPrimitive("Rpm"))},
       "fails: unsupported `type=Rpm` in `version` call"},
      {"version",
       {StringPrimitive("1.2.3"), Map("type", IntPrimitive(1))},
       "fails: unsupported `type` value in `version` call"},
      {"version",
       {StringPrimitive("1.2.3"), StringPrimitive("semver")},
       "fails: called `version` with unknown argument, expected one string"},
      {"version", {IntPrimitive(1)}, "fails: called `version` with unsupported type (expected string)"},
      {"version", {NilPrimitive()}, "fails: called `version` with unsupported type (expected string)"},
      {"ip", {IntPrimitive(0x0a000001)}, "ip 10.0.0.1/8"},
      {"ip", {StringPrimitive("192.168.1.2")}, "ip 192.168.1.2/24"},
      {"ip", {StringPrimitive("not an address")}, "null null"},
      {"ip", {BoolPrimitive(true)}, "fails: called `ip` with incorrect argument type, expected string or int"},
      {"ip", {Map("a", IntPrimitive(1))}, "fails: called `ip` with incorrect argument type, expected string or int"},
  };
  for (const Case& c : cases) {
    Exec e;
    // The first argument goes into the message because many rows share a function name. The empty
    // check keeps args[0] valid for a row without arguments.
    EXPECT_EQ(Describe(Call(e, c.name, c.args)), c.want)
        << c.name << " " << (c.args.empty() ? "" : c.args[0].DebugString());
  }
}

// The messages do not always use the called name: "$regex" reports itself as `regex`, semver as
// `version` and "{}" as block. For switch the subject is not counted, so one argument is still "no
// arguments".
TEST(Globals, CountErrors) {
  struct Case {
    std::string name;
    int n;
    std::string want;
  } cases[] = {
      {"expect", 2, "Called expect with 2 arguments, expected 1"},
      {"if", 2, "Called if with 2 arguments, expected at least 3"},
      {"switch", 1, "Called switch with no arguments, expected at least one case statement"},
      {"score", 0, "Called `score` with 0 arguments, expected one"},
      {"typeof", 2, "Called `typeof` with 2 arguments, expected one"},
      {"{}", 0, "Called block with 0 arguments, expected 1"},
      {"{}", 2, "Called block with 2 arguments, expected 1"},
      {"{}", 1, "block calls through the global \"{}\" are not supported"},
      {"return", 0, "Called return with no arguments, expected one"},
      {"createResource", 0, "Called `createResource` with invalid number of arguments"},
      {"createResource", 2, "Called `createResource` with invalid number of arguments"},
      {"string", 2, "Called `string` with 2 arguments, expected one"},
      {"$regex", 0, "Called `regex` with 0 arguments, expected one"},
      {"float", 2, "Called `float` with 2 arguments, expected one"},
      {"int", 2, "Called `int` with 2 arguments, expected one"},
      {"bool", 2, "Called `bool` with 2 arguments, expected one"},
      {"dict", 2, "Called `dict` with 2 arguments, expected one"},
      {"version", 0, "called `version` with no arguments, expected one"},
      {"semver", 0, "called `version` with no arguments, expected one"},
      {"ip", 0, "called `ip` with no arguments, expected one"},
  };
  for (const Case& c : cases) {
    Exec e;
    // The argument values are irrelevant here, since the count alone decides. The exception is
    // "{}" with one argument, which passes the count check and is then refused as unsupported.
    std::vector<Primitive> args(static_cast<size_t>(c.n), IntPrimitive(1));
    EXPECT_EQ(Describe(Call(e, c.name, args)), "fails: " + c.want) << c.name;
    EXPECT_TRUE(e.Resolutions().empty()) << c.name << ": nothing is resolved before the count is checked";
  }
}

TEST(Globals, ArgumentsPassOnAsTheyResolve) {
  // Every one-argument function waits for, fails with, or is run again for
  // its argument as the executor answers.
  for (const std::string name :
       {"expect", "score", "typeof", "string", "$regex", "int", "float", "bool", "dict", "version", "ip", "return"}) {
    Exec e;
    Chunk c = FakeExecutor::Call(name, 1);
    // The handler is called directly and not through Call(), because the same chunk is run three
    // times while the executor's answer for its one reference changes.
    const GlobalHandler& h = GlobalFunctionsV2().at(name);
    // Nothing has been scripted for the reference yet, so the handler must hand it back as the one
    // to wait for.
    EXPECT_EQ(Describe(h(e, c.function(), kStepRef)), "awaits " + std::to_string(FakeExecutor::ArgRef(0))) << name;
    e.Arg(0, llx::testing::Fails("boom"));
    EXPECT_EQ(Describe(h(e, c.function(), kStepRef)), "fails: boom") << name;
    // This answer names no reference to wait for, so the outcome reads "later" and not "awaits"
    // with a number.
    e.Arg(0, llx::testing::NothingYet());
    EXPECT_EQ(Describe(h(e, c.function(), kStepRef)), "later") << name;
  }
}

TEST(Globals, ExpectAndReturn) {
  Exec e;
  // A false that also carries an error. Describe shows just the error, so the value is checked
  // separately below; losing either half would hide something from the caller.
  e.Arg(0, Gives(NewRawData(types::Bool(), Value::Bool(false), multierr::New("carried"))));
  Chunk c = FakeExecutor::Call("expect", 1);
  Outcome o = GlobalFunctionsV2().at("expect")(e, c.function(), kStepRef);
  EXPECT_EQ(Describe(o), "fails: carried");
  ASSERT_TRUE(o.value) << "the bool comes back with its error";
  EXPECT_EQ(Describe(Call(e, "expect", {BoolPrimitive(true)})), "true");
  // An int is not taken as true or false: expect accepts a boolean and nothing else.
  EXPECT_EQ(Describe(Call(e, "expect", {IntPrimitive(1)})),
            "fails: Called expect body with wrong type, it should be a boolean (type mismatch)");
  // return uses its first argument and ignores the rest.
  EXPECT_EQ(Describe(Call(e, "return", {IntPrimitive(4), IntPrimitive(5)})), "int 4");
}

// The arguments are triples of condition, block and argument list, optionally followed by an else
// block with its own list. So 3 arguments make one branch, 5 a branch with else, and 6 two
// branches. With 4, the else block lacks its list and the call fails, even though the condition is
// false.
TEST(Globals, If) {
  const Primitive no = BoolPrimitive(false);
  const Primitive yes = BoolPrimitive(true);
  struct Case {
    std::string what;
    std::vector<Primitive> args;
    std::string want;
    uint64_t block;  // the block that ran, 0 for none
  } cases[] = {
      {"false, no else", {no, BlockArg(kBlockA), List()}, "null null", 0},
      {"false, else", {no, BlockArg(kBlockA), List(), BlockArg(kBlockB), List()}, "later", kBlockB},
      {"true", {yes, BlockArg(kBlockA), List(), BlockArg(kBlockB), List()}, "later", kBlockA},
      {"second true", {no, BlockArg(kBlockA), List(), yes, BlockArg(kBlockB), List()}, "later", kBlockB},
      {"else without list",
       {no, BlockArg(kBlockA), List(), BlockArg(kBlockB)},
       "fails: Called if with 4 arguments, expected an argument list after the else block",
       0},
  };
  for (const Case& c : cases) {
    Exec e;
    EXPECT_EQ(Describe(Call(e, "if", c.args)), c.want) << c.what;
    auto calls = e.BlockCalls();
    // At most one block may run, even when an else is present. This is an assertion that stops the
    // test, because calls[0] is read right after it.
    ASSERT_EQ(calls.size(), c.block ? 1u : 0u) << c.what;
    if (c.block) {
      EXPECT_EQ(calls[0].block_ref, c.block) << c.what;
      // Blocks of an if get no bound value, unlike a matching case of a switch.
      EXPECT_EQ(e.bounds[0], nullptr) << c.what;
    }
  }
  // The block runs with the triple's list as its arguments.
  Exec e;
  EXPECT_EQ(Describe(Call(e, "if", {yes, BlockArg(kBlockA), List({IntPrimitive(9)})})), "later");
  ASSERT_EQ(e.BlockCalls().size(), 1u);
  ASSERT_EQ(e.BlockCalls()[0].arg_lists[0].size(), 1u);
  EXPECT_EQ(e.BlockCalls()[0].arg_lists[0][0]->String(), "9");

  // A condition that carries an error: null, with that error as the call's.
  Exec f;
  f.Arg(0, Gives(NewRawData(types::Bool(), {}, multierr::New("cond failed"))));
  // The empty primitive only holds the place of the condition. The next statement replaces it with
  // a reference to argument 0, for which f has the failing bool scripted.
  Chunk c = FakeExecutor::Call("if", {Primitive(), BlockArg(kBlockA), List()});
  *c.mutable_function()->mutable_args(0) = FakeExecutor::Call("x", 1).function().args(0);
  Outcome o = GlobalFunctionsV2().at("if")(f, c.function(), kStepRef);
  // The error has to travel on the outcome next to a plain null; otherwise the failed condition
  // would look like an ordinary false without an else.
  EXPECT_EQ(o.value, NilData());
  EXPECT_EQ(o.error.Text(), "cond failed");
  EXPECT_TRUE(f.BlockCalls().empty());
}

// After the subject come triples of case result, block and argument list. A case that resolves to
// true wins over a default wherever it stands, the last default is used if no case matches, and a
// trailing triple without its list is skipped, giving null.
TEST(Globals, Switch) {
  const Primitive subject = IntPrimitive(5);
  // Without a subject a case can still match, but its block then has nothing to be bound to.
  const Primitive unset = UnsetPrimitive();
  // A literal true in the case position marks the default. A real case is a reference whose
  // resolved value decides, which is why truthy below cannot simply be a BoolPrimitive.
  const Primitive dflt = BoolPrimitive(true);
  // This call is never run; it only supplies references to arguments 0 and 1, which the loop
  // scripts as false and true.
  Chunk refs = FakeExecutor::Call("x", 2);
  const Primitive falsy = refs.function().args(0);   // scripted false
  const Primitive truthy = refs.function().args(1);  // scripted true
  struct Case {
    std::string what;
    std::vector<Primitive> args;
    uint64_t block;
    // Whether the block receives the subject as its bound value. A matching case does, a default
    // does not.
    bool bound;
  } cases[] = {
      {"only a default", {subject, dflt, BlockArg(kBlockA), List()}, kBlockA, false},
      {"a match before the default",
       {subject, truthy, BlockArg(kBlockB), List(), dflt, BlockArg(kBlockA), List()},
       kBlockB,
       true},
      {"a miss, then the default",
       {subject, falsy, BlockArg(kBlockB), List(), dflt, BlockArg(kBlockA), List()},
       kBlockA,
       false},
      {"a later default replaces an earlier one",
       {subject, dflt, BlockArg(kBlockA), List(), dflt, BlockArg(kBlockC), List()},
       kBlockC,
       false},
      {"no subject", {unset, truthy, BlockArg(kBlockB), List()}, kBlockB, false},
      {"no case matches", {subject, falsy, BlockArg(kBlockB), List()}, 0, false},
      {"an incomplete triple is ignored", {subject, truthy, BlockArg(kBlockB)}, 0, false},
  };
  for (const Case& c : cases) {
    Exec e;
    e.Arg(0, Gives(BoolData(false)));
    e.Arg(1, Gives(BoolData(true)));
    std::string got = Describe(Call(e, "switch", c.args));
    auto calls = e.BlockCalls();
    if (!c.block) {
      EXPECT_EQ(got, "null null") << c.what;
      EXPECT_TRUE(calls.empty()) << c.what;
      // The checks below read calls[0] and bounds[0], which do not exist when no block ran.
      continue;
    }
    EXPECT_EQ(got, "later") << c.what;
    ASSERT_EQ(calls.size(), 1u) << c.what;
    EXPECT_EQ(calls[0].block_ref, c.block) << c.what;
    if (c.bound) {
      ASSERT_TRUE(e.bounds[0]) << c.what;
      EXPECT_EQ(e.bounds[0]->String(), "5") << c.what;
    } else {
      EXPECT_EQ(e.bounds[0], nullptr) << c.what;
    }
  }
}

TEST(Globals, CreateResource) {
  Exec e;
  const std::string type = types::Resource("users").bytes();
  // The reference is never given an answer, yet the call below goes ahead: createResource needs a
  // reference in first place but does not wait for it.
  Primitive ref = llx::testing::Ref(FakeExecutor::ArgRef(0));
  EXPECT_EQ(Describe(Call(e, "createResource", {ref, StringPrimitive("name"), StringPrimitive("x")}, type)), "later");
  // The resource name is taken from the call's type, not from an argument.
  ASSERT_EQ(e.created, std::vector<std::string>{"users"});
  // Three arguments went in and two arrive, because the leading reference is dropped before the
  // executor sees the function.
  EXPECT_EQ(e.created_args, 2);
  EXPECT_EQ(e.created_type, type);
  EXPECT_EQ(Describe(Call(e, "createResource", {IntPrimitive(1)}, type)),
            "fails: Called `createResource` with invalid arguments: expected ref");
  // A type from the host that names no resource fails the call.
  EXPECT_EQ(Describe(Call(e, "createResource", {ref}, types::Int().bytes())),
            "fails: cannot determine type name of int");
  // A byte that is no valid type must still give a readable error. The expected text is built with
  // SafeLabel() so that the test does not fix its wording.
  EXPECT_EQ(Describe(Call(e, "createResource", {ref}, "\xff")),
            "fails: cannot determine type name of " + types::Type("\xff").SafeLabel());
  // Still the one resource from the first call: the failing calls must stop before they reach the
  // executor.
  EXPECT_EQ(e.created.size(), 1u);
}

}  // namespace
}  // namespace llx::builtins
