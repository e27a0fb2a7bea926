// Values that a query doubles step by step stop at the execution's bounds,
// each with the bound's error, however many steps the query takes: every
// builtin whose result can outgrow what it was given checks the bound
// before (or while) it builds, not after.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "llx/exec/fixture.h"
#include "llx/meter.h"
#include "llx/testing/queries.h"

namespace llx::testing {
namespace {

constexpr uint64_t kNodes = 1 << 12;
constexpr uint64_t kTextBytes = 1 << 14;
// The bound of values is widened by the largest value the query was given
// (its literals, here), so the figure the error names is a few above it.
const std::string kTooLarge = "value is made of more than 4";
const std::string kTooLong = "value is a text of more than 16384 bytes";

struct Shape {
  const char* name;
  std::function<Query(int k)> build;
  std::string three_steps;  // the size of the value after three steps
  int runaway_steps;        // steps that pass a bound
  std::string error;        // the bound's error then
};

std::vector<Shape> Shapes() {
  auto cut = [](Cutting how, bool dict) { return [=](int k) { return CutDoubledText(k, how, dict); }; };
  // A text of "a\n" doubled 13 times is exactly as long as the text bound
  // allows; each cutting makes it more values than the bound allows.
  return {
      {"t = t + t", TextDoublings, "16", 40, kTooLong},
      {"t = dict(t) + t", DictTextDoublings, "16", 40, kTooLong},
      {"t = [t, t].join(\"\")", JoinDoublings, "16", 40, kTooLong},
      {"l = l + l", ListDoublings, "16", 40, kTooLarge},
      {"l = flat([l, l])", FlatDoublings, "16", 40, kTooLarge},
      {"l = dict([l, l]).flat()", DictFlatDoublings, "16", 40, kTooLarge},
      {"l = l.map(x => [x, x]).flat()", MapFlatDoublings, "16", 40, kTooLarge},
      {"l = l.containsNone(l)", ContainsNoneSquarings, "256", 40, kTooLarge},
      // Every descendant: 2 + 4 + 8 lists and 16 ints.
      {"recurse over dict(l), l = [l, l]", RecurseOfDoublings, "30", 40, kTooLarge},
      {"split(\"\")", cut(Cutting::kSplit, false), "16", 13, kTooLarge},
      {"lines", cut(Cutting::kLines, false), "9", 13, kTooLarge},
      {"find(/x*/)", cut(Cutting::kFind, false), "17", 13, kTooLarge},
      {"dict split(\"\")", cut(Cutting::kSplit, true), "16", 13, kTooLarge},
      {"dict lines", cut(Cutting::kLines, true), "9", 13, kTooLarge},
      {"dict find(/x*/)", cut(Cutting::kFind, true), "17", 13, kTooLarge},
  };
}

class Growth : public QuietExecTest {
 protected:
  // The value under the query's checksum after running it at the small
  // bounds, with every report in `s`.
  RawDataPtr RunSmall(const Query& q, ResultSink& s) {
    if (!q.fields.empty()) Serve(*runtime, q);
    auto ex = std::make_unique<Execution>(q.code, runtime, s);
    ex->ctx->buildBounds.nodes = kNodes;
    ex->ctx->buildBounds.text_bytes = kTextBytes;
    multierr::Error err = ex->Run();
    EXPECT_FALSE(err) << err.Text();
    EXPECT_TRUE(s.WaitFor(q.checksum));
    return s.Latest(q.checksum);
  }
  RawDataPtr RunSmall(const Query& q) {
    ResultSink s;
    return RunSmall(q, s);
  }

  // The elements of a list, or the bytes of a text, held directly or in a
  // dict; else the value's own text.
  static std::string Size(const RawDataPtr& v) {
    if (!v) return "none";
    if (v->Error) return "error: " + v->Error.Text().substr(0, 300);
    if (const ValueList* l = v->value.if_list()) return std::to_string(l->size());
    if (const std::string* t = v->value.if_text()) return std::to_string(t->size());
    return "not a list or text";
  }
};

TEST_F(Growth, WithinTheBoundsEveryStepIsBuiltWhole) {
  for (const Shape& shape : Shapes()) {
    SCOPED_TRACE(shape.name);
    EXPECT_EQ(Size(RunSmall(shape.build(3))), shape.three_steps);
  }
}

TEST_F(Growth, ARunawayEndsWithTheBoundsError) {
  for (const Shape& shape : Shapes()) {
    SCOPED_TRACE(shape.name);
    RawDataPtr v = RunSmall(shape.build(shape.runaway_steps));
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->Error) << Size(v);
    EXPECT_NE(v->Error.Text().find(shape.error), std::string::npos) << v->Error.Text().substr(0, 300);
  }
}

// A value the runtime delivers is given, whatever its size, and is reported
// whole, as is what a builtin makes of it without outgrowing it; what holds
// it twice is beyond the bound.
TEST_F(Growth, WhatTheQueryIsGivenWidensTheBoundByItsSize) {
  ResultSink s;
  const Query delivered = DeliveredInts(2 * kNodes);
  RunSmall(delivered, s);
  for (const RawResult& r : s.Log()) {
    if (r.CodeID == delivered.checksum) {
      EXPECT_EQ(Size(r.Data), "8192");
    }
  }
  EXPECT_EQ(Size(RunSmall(FilterInResourceBlock(2 * kNodes))), "4096");
  EXPECT_EQ(Size(RunSmall(FieldInList(2 * kNodes))), "1");
  RawDataPtr twice = RunSmall(FieldTwiceInList(2 * kNodes));
  ASSERT_TRUE(twice && twice->Error) << Size(twice);
  EXPECT_NE(twice->Error.Text().find("value is made of more than " + std::to_string(kNodes + 2 * kNodes + 1)),
            std::string::npos)
      << twice->Error.Text();
}

// A flattening asks whether the execution may hold its list before it
// makes it: the doubling the memory bound refuses is never allocated, so
// all that was made is what the execution was allowed to hold.
TEST_F(Growth, AFlatTheExecutionCannotHoldIsNeverMade) {
  constexpr uint64_t kHeld = 1 << 20;
  for (auto build : {FlatDoublings, DictFlatDoublings}) {
    ResultSink s;
    const Query q = build(30);
    auto ex = std::make_unique<Execution>(q.code, runtime, s);
    ex->ctx->heldBytes = kHeld;
    const uint64_t values_before = meter::Here().values;
    ASSERT_FALSE(ex->Run());
    const uint64_t made = meter::Here().values - values_before;
    ASSERT_TRUE(s.WaitFor(q.checksum));
    RawDataPtr v = s.Latest(q.checksum);
    ASSERT_TRUE(v && v->Error) << Size(v);
    EXPECT_NE(v->Error.Text().find("the query holds more than 1048576 bytes of values"), std::string::npos)
        << v->Error.Text().substr(0, 300);
    EXPECT_LE(made * meter::kValueBytes, kHeld);
  }
}

}  // namespace
}  // namespace llx::testing
