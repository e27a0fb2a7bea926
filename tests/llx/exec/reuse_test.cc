// The runs of one block call share an executor when they can: each run
// starts from empty tables, whatever the run before it computed, failed or
// made, and a run kept for what may still be delivered to it is never the
// executor of another.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "llx/builtins/table.h"
#include "llx/exec/budget.h"
#include "llx/exec/fixture.h"
#include "llx/testing/queries.h"

namespace llx::testing {
namespace {

namespace code = types::code;
using builtins::Op;

// The elements of the list the sink last holds under `checksum`: an int as
// its digits, a text as it is, anything else (a failed run's) as "-".
std::string Elements(const ResultSink& sink, const std::string& checksum) {
  RawDataPtr v = sink.Latest(checksum);
  if (!v || v->value.if_list() == nullptr) return sink.Text(checksum);
  std::string out;
  for (const Value& e : *v->value.if_list()) {
    if (!out.empty()) out += ",";
    if (const int64_t* i = e.if_int()) {
      out += std::to_string(*i);
    } else if (const std::string* t = e.if_text()) {
      out += *t;
    } else {
      out += "-";
    }
  }
  return out;
}

Primitive Ints(const std::vector<int64_t>& values) {
  std::vector<Primitive> elements;
  for (int64_t v : values) elements.push_back(IntPrimitive(v));
  return ArrayPrimitive(std::move(elements), types::Int());
}

using Reuse = QuietExecTest;

TEST_F(Reuse, EachRunStartsFromEmptyTables) {
  // A run that kept the values or the errors of the run before it would
  // give its value, or its error, again.
  std::vector<int64_t> values;
  std::string doubled;
  std::string divided;
  std::string kept;  // a failed run's element too: its value is no false
  for (int64_t i = 0; i < 300; ++i) {
    values.push_back(i % 7);
    doubled += (i == 0 ? "" : ",") + std::to_string(2 * (i % 7));
    divided += (i == 0 ? "" : ",") + (i % 7 == 0 ? std::string("-") : std::to_string(60 / (i % 7)));
    if (i % 7 == 0 || 60 / (i % 7) > 12) kept += (kept.empty() ? "" : ",") + std::to_string(i % 7);
  }
  uint64_t list = b.Literal(main, Ints(values));
  uint64_t twice = b.AddBlock();
  uint64_t x = b.Placeholder(twice, types::Int());
  b.Entrypoint(b.Function(twice, Op("+", code::Int), types::Int(), x, {Ref(x)}));
  uint64_t into = b.AddBlock();
  uint64_t y = b.Placeholder(into, types::Int());
  uint64_t sixty = b.Literal(into, IntPrimitive(60));
  b.Entrypoint(b.Function(into, Op("/", code::Int), types::Int(), sixty, {Ref(y)}));
  uint64_t above = b.AddBlock();
  uint64_t z = b.Placeholder(above, types::Int());
  uint64_t part = b.Function(above, Op("/", code::Int), types::Int(), b.Literal(above, IntPrimitive(60)), {Ref(z)});
  b.Entrypoint(b.Function(above, Op(">", code::Int), types::Bool(), part, {IntPrimitive(12)}));
  uint64_t first =
      b.Entrypoint(b.Function(main, "map", types::Array(types::Int()), list, {Ref(list), BlockArg(twice)}));
  uint64_t second =
      b.Entrypoint(b.Function(main, "map", types::Array(types::Int()), list, {Ref(list), BlockArg(into)}));
  uint64_t third =
      b.Entrypoint(b.Function(main, "where", types::Array(types::Int()), list, {Ref(list), BlockArg(above)}));
  Start();
  EXPECT_EQ(Elements(sink, b.Checksum(first)), doubled);
  EXPECT_EQ(Elements(sink, b.Checksum(second)), divided);
  EXPECT_NE(Sum(second).find("division by zero"), std::string::npos) << Sum(second);
  EXPECT_EQ(Elements(sink, b.Checksum(third)), kept);
  EXPECT_NE(Sum(third).find("division by zero"), std::string::npos) << Sum(third);
}

TEST_F(Reuse, WhatEachRunMadeAndReportedStaysHeld) {
  // Each run makes a text and reports it: the call's value holds them all,
  // and so does the budget's count, by as much as the texts take beyond
  // the same call reporting a literal in every run. A run that took over
  // what the run before it made, at the same ref, would count that as
  // replaced.
  constexpr int64_t kRuns = 200;
  const std::string pad(40, 'p');
  auto held = [&](bool made, std::string* got) {
    CodeBuilder c;
    uint64_t top = c.AddBlock();
    std::vector<Primitive> texts;
    for (int64_t i = 0; i < kRuns; ++i) texts.push_back(StringPrimitive(pad + std::to_string(i)));
    uint64_t list = c.Literal(top, ArrayPrimitive(std::move(texts), types::String()));
    uint64_t block = c.AddBlock();
    uint64_t t = c.Placeholder(block, types::String());
    c.Entrypoint(made ? c.Function(block, Op("+", code::String), types::String(), t, {StringPrimitive("!")})
                      : c.Literal(block, StringPrimitive("!")));
    uint64_t map =
        c.Entrypoint(c.Function(top, "map", types::Array(types::String()), list, {Ref(list), BlockArg(block)}));
    ResultSink s;
    Execution ex(c.Finish(), runtime, s);
    EXPECT_FALSE(ex.Run());
    *got = Elements(s, c.Checksum(map));
    return ex.ctx->budget().Held();
  };
  std::string texts;
  std::string literals;
  const int64_t beyond = held(true, &texts) - held(false, &literals);
  EXPECT_EQ(texts.substr(0, pad.size() + 3), pad + "0!,");
  EXPECT_EQ(texts.substr(texts.size() - 4), "199!");
  EXPECT_EQ(literals.substr(0, 4), "!,!,");
  EXPECT_GE(beyond, kRuns * static_cast<int64_t>(pad.size() + 3 + meter::kPayloadBytes));
}

// `[small, big, small, big, ...].where(x => x < kBig || x < r.n)`, or with
// `[x].where(y => y < r.n).length > 0` for the right-hand side: the runs of
// the small elements read no field and are let go, those of the big ones
// read it (in a block call of their own when `nested`) and are kept for its
// deliveries, one after another.
constexpr int64_t kBig = 1000000;
constexpr int64_t kRuns = 300;

Query EveryOtherRunReads(bool nested) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  std::vector<int64_t> values;
  for (int64_t i = 0; i < kRuns; ++i) values.push_back(i % 2 == 0 ? i : kBig + i);
  // Made before the where runs, which the entry block's other steps do.
  uint64_t r = b.Entrypoint(b.Global(main, "r", types::Resource("r")));
  uint64_t list = b.Literal(main, Ints(values));
  uint64_t block = b.AddBlock();
  uint64_t x = b.Placeholder(block, types::Int());
  uint64_t small = b.Function(block, Op("<", code::Int), types::Bool(), x, {IntPrimitive(kBig)});
  uint64_t big = 0;
  if (nested) {
    uint64_t inner = b.AddBlock();
    uint64_t y = b.Placeholder(inner, types::Int());
    uint64_t n = b.Function(inner, "n", types::Int(), r);
    b.Entrypoint(b.Function(inner, Op("<", code::Int), types::Bool(), y, {Ref(n)}));
    uint64_t one = b.Literal(block, ArrayPrimitive({Ref(x)}, types::Int()));
    uint64_t kept = b.Function(block, "where", types::Array(types::Int()), one, {Ref(one), BlockArg(inner)});
    uint64_t length = b.Function(block, "length", types::Int(), kept);
    big = b.Function(block, Op(">", code::Int), types::Bool(), length, {IntPrimitive(0)});
  } else {
    uint64_t n = b.Function(block, "n", types::Int(), r);
    big = b.Function(block, Op("<", code::Int), types::Bool(), x, {Ref(n)});
  }
  b.Entrypoint(b.Function(block, Op("||", code::Bool), types::Bool(), small, {Ref(big)}));
  uint64_t top =
      b.Entrypoint(b.Function(main, "where", types::Array(types::Int()), list, {Ref(list), BlockArg(block)}));
  Query q;
  q.code = b.Finish();
  q.checksum = b.Checksum(top);
  q.fields["n"] = {types::Int(), Value::Int(0)};
  return q;
}

// What the where keeps once the field holds `n`.
std::string KeptBelow(int64_t n) {
  std::string out;
  for (int64_t i = 0; i < kRuns; ++i) {
    const int64_t v = i % 2 == 0 ? i : kBig + i;
    if (v < kBig || v < n) out += (out.empty() ? "" : ",") + std::to_string(v);
  }
  return out;
}

TEST_F(Reuse, RunsKeptForAFieldAreNeverReused) {
  // The field comes after the run, many times over on a thread of the
  // runtime, or several times each from four threads at once; the runs
  // kept for it (their tables, or, waiting on a block call of their own,
  // the runs whole) sit between runs let go, whose executor the next run
  // takes.
  struct Case {
    const char* name;
    bool nested;
    std::vector<int64_t> values;  // delivered in turn
    size_t threads;               // when not 0, the one value, three times, from this many threads
  };
  const std::vector<Case> cases = {
      {"one after another", false, {kBig + 40, kBig + 299, kBig + 7, kBig + 151}, 0},
      {"from four threads", false, {kBig + 151}, 4},
      {"into block calls of the runs, one after another", true, {kBig + 299, kBig + 3, kBig + 151}, 0},
      {"into block calls of the runs, from four threads", true, {kBig + 151}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Query q = EveryOtherRunReads(c.nested);
    if (c.threads == 0) {
      for (int64_t v : c.values) q.again["n"].push_back(Value::Int(v));
    } else {
      q.fields["n"].second = Value::Int(c.values.front());
      q.later = {"n"};
      q.times = 3;
      q.heldThreads = c.threads;
    }
    auto served = std::make_shared<FakeRuntime>();
    Serve(*served, q);
    ResultSink s;
    Execution ex(q.code, served, s);
    ASSERT_FALSE(ex.Run());
    EXPECT_EQ(Elements(s, q.checksum), "none") << "the big elements wait for the field";
    ReleaseHeld(*served, q);
    served->Join();
    // A step computed from the field keeps what its run read first.
    EXPECT_EQ(Elements(s, q.checksum), KeptBelow(c.values.front()));
  }
}

TEST_F(Reuse, RunsReportAFieldAsOftenAsItComes) {
  // `[0, 1, ...].where(x => r.f)`: every run reports the field itself, and
  // so again at each of its deliveries; the call keeps what the last one
  // says, true or false, in every run.
  for (bool last : {true, false}) {
    SCOPED_TRACE(last ? "true last" : "false last");
    CodeBuilder c;
    uint64_t top = c.AddBlock();
    uint64_t r = c.Entrypoint(c.Global(top, "r", types::Resource("r")));
    std::vector<int64_t> values;
    for (int64_t i = 0; i < kRuns; ++i) values.push_back(i);
    uint64_t list = c.Literal(top, Ints(values));
    uint64_t block = c.AddBlock();
    c.Placeholder(block, types::Int());
    c.Entrypoint(c.Function(block, "f", types::Bool(), r));
    uint64_t where =
        c.Entrypoint(c.Function(top, "where", types::Array(types::Int()), list, {Ref(list), BlockArg(block)}));
    Query q;
    q.code = c.Finish();
    q.checksum = c.Checksum(where);
    q.fields["f"] = {types::Bool(), Value::Bool(false)};
    // The first delivery says the opposite of the last.
    for (int i = 0; i < 4; ++i) q.again["f"].push_back(Value::Bool(i % 2 == (last ? 1 : 0)));
    auto served = std::make_shared<FakeRuntime>();
    Serve(*served, q);
    ResultSink s;
    Execution ex(q.code, served, s);
    ASSERT_FALSE(ex.Run());
    ReleaseHeld(*served, q);
    served->Join();
    std::string all;
    for (int64_t i = 0; i < kRuns; ++i) all += (i == 0 ? "" : ",") + std::to_string(i);
    EXPECT_EQ(Elements(s, q.checksum), last ? all : "");
  }
}

}  // namespace
}  // namespace llx::testing
