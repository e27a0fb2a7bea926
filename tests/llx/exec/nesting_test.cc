// Values that executed code builds nest at most as deep as the bound lets
// them (kMaxBuiltDepth): a list literal nested again and again, step by
// step, ends with the bound's error, however many steps the code takes,
// and whatever walks it meanwhile (reporting, comparing, flattening,
// releasing) never recurses past the bound; block calls nested as deep as
// they may build values well within it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "llx/convert.h"
#include "llx/exec/fixture.h"
#include "llx/testing/queries.h"

namespace llx::testing {
namespace {

class Nesting : public QuietExecTest {
 protected:
  // How the query's checksum and each step of its `beside` ended.
  std::vector<std::string> Run(const Query& q) {
    ResultSink s;
    Execution ex(q.code, runtime, s);
    multierr::Error err = ex.Run();
    EXPECT_FALSE(err) << err.Text();
    std::vector<std::string> points = {q.checksum};
    points.insert(points.end(), q.beside.begin(), q.beside.end());
    std::vector<std::string> out;
    for (const std::string& p : points) {
      EXPECT_TRUE(s.WaitFor(p));
      out.push_back(Ending(s.Latest(p)));
    }
    return out;
  }
};

TEST_F(Nesting, ListsNestedStepByStepStopAtTheDepthBound) {
  const std::string too_deep = "error: value is nested deeper than " + std::to_string(kMaxBuiltDepth) + " levels";
  struct Case {
    const char* name;
    int levels;
    std::vector<std::string> want;  // flat, the last list, l == l
  };
  const std::vector<Case> cases = {
      // [0] nested once more by each step: as deep as the bound allows.
      {"at the bound", static_cast<int>(kMaxBuiltDepth) - 1, {"1: 0..0", "1: [1]..[1]", "true"}},
      {"one level past it", static_cast<int>(kMaxBuiltDepth), {too_deep, too_deep, too_deep}},
      {"400,000 levels", 400000, {too_deep, too_deep, too_deep}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Run(NestedLists(c.levels)), c.want);
  }
}

TEST_F(Nesting, BlockCallsNestedAsDeepAsTheyMayStayWithinTheBound) {
  ResultSink s;
  const Query q = NestedBlockCalls(99);
  Execution ex(q.code, runtime, s);
  ASSERT_FALSE(ex.Run());
  ASSERT_TRUE(s.WaitFor(q.checksum));
  RawDataPtr v = s.Latest(q.checksum);
  ASSERT_TRUE(v);
  ASSERT_FALSE(v->Error) << v->Error.Text();
  // Three levels for each call: the list of its runs, a run's block
  // value, the entry in it.
  EXPECT_EQ(v->value.depth(), 297u);
  EXPECT_LT(v->value.depth(), kMaxBuiltDepth);
}

}  // namespace
}  // namespace llx::testing
