// Case mapping under the budget, at bounds far below the defaults: a
// long mapping is fed to ICU (or camelcase's letters to RE2) a piece at a
// time and stops within about a poll of its step's allowance, and the
// memory its text will take is asked for before any of it is made,
// whether the text it maps comes of a field delivered at once or later.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "llx/exec/budget.h"
#include "llx/exec/fixture.h"
#include "llx/meter.h"
#include "llx/testing/queries.h"

namespace llx::testing {
namespace {

class CaseMapping : public QuietExecTest {
 protected:
  struct Ran {
    std::vector<std::string> endings;  // of the checksum's step, then of each beside it
    meter::Counts did;                 // what this thread counted meanwhile
  };

  // Runs `q` with a floor of `floor_runs`, a pool of four and a bound of
  // `held` bytes, and a total of `total_runs`.
  static Ran Run(const Query& q, uint64_t floor_runs, uint64_t held,
                 uint64_t total_runs = exec::kBlockRunTotal / 1024) {
    auto served = std::make_shared<FakeRuntime>();
    Serve(*served, q);
    ResultSink s;
    const meter::Counts before = meter::Here();
    {
      Execution ex(q.code, served, s);
      ex.ctx->blockRunFloor = floor_runs;
      ex.ctx->blockRunPool = 4 * floor_runs;
      ex.ctx->blockRunTotal = total_runs;
      ex.ctx->heldBytes = held;
      multierr::Error err;
      EXPECT_NO_THROW(err = ex.Run());
      EXPECT_FALSE(err) << err.Text();
      served->Join();
    }
    Ran out;
    out.did = exec::Since(before);
    std::vector<std::string> points = {q.checksum};
    points.insert(points.end(), q.beside.begin(), q.beside.end());
    for (const std::string& p : points) {
      EXPECT_TRUE(s.WaitFor(p));
      out.endings.push_back(Ending(s.Latest(p)));
    }
    return out;
  }
};

// Each step maps the same computed text of 64 KiB of invalid bytes, each
// becoming three: the three steps that run first are whole within the
// bound of 768 KiB, and the others are refused for memory before any of
// their text is made.
TEST_F(CaseMapping, TheMemoryOfTheTextIsAskedForFirst) {
  constexpr uint64_t kMapped = 3 * (uint64_t{1} << 16);
  constexpr uint64_t kHeld = exec::kHeldBytes / 1024;
  const std::string memory = "the query holds more than " + std::to_string(kHeld) + " bytes of values";
  for (bool later : {false, true}) {
    SCOPED_TRACE(later ? "delivered later" : "delivered at once");
    Query q = TextMethodSteps("upcase", 6, 15, true);
    if (later) q = DeliveredLater(std::move(q), {"t"}, std::chrono::milliseconds(20));
    Ran ran = Run(q, exec::kBlockRunFloor / 1024, kHeld);
    const std::vector<std::string> want = {"false", "error: " + memory, "error: " + memory, "error: " + memory, "false",
                                           "false"};
    EXPECT_EQ(ran.endings, want);
    // The doublings made 128 KiB, and three steps their texts; a fourth
    // text was never made.
    if (!later) {
      EXPECT_LT(ran.did.bytes, (uint64_t{128} << 10) + 3 * kMapped + kMapped / 2);
    }
  }
}

// One step maps a computed text, far more work than the floor lets it do,
// though the doubling that made the text was within it: upcase() of 8 MiB
// of letters that ICU maps (two bytes each), camelcase() of 1.5 MiB of a
// separator and such a letter in turn (RE2 asked of each). The call stops
// about a poll past the step's allowance, before the text it would make
// is made.
TEST_F(CaseMapping, ALongMappingIsCutShort) {
  const struct {
    const char* method;
    int k;
    std::string first;
  } rows[] = {
      {"upcase", 22, "\xc3\xa9"},
      {"camelcase", 19, "-\xc3\xa9"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.method);
    const Query whole = TextMethodSteps(row.method, 1, row.k, true, row.first);
    Ran once = Run(whole, exec::kBlockRunFloor, exec::kHeldBytes, exec::kBlockRunTotal);
    ASSERT_EQ(once.endings, std::vector<std::string>{"false"});
    for (bool later : {false, true}) {
      SCOPED_TRACE(later ? "delivered later" : "delivered at once");
      Query q = later ? DeliveredLater(whole, {"t"}, std::chrono::milliseconds(20)) : whole;
      Ran ran = Run(q, 16 * exec::kBlockRunFloor / 1024, uint64_t{64} << 20);
      ASSERT_EQ(ran.endings.size(), 1u);
      EXPECT_NE(ran.endings[0].find("did more work than"), std::string::npos) << ran.endings[0];
      if (!later) {
        EXPECT_LT(ran.did.opaque, once.did.opaque / 2);
        EXPECT_LT(ran.did.bytes, once.did.bytes - (uint64_t{1} << 20) / 2);
      }
    }
  }
}

}  // namespace
}  // namespace llx::testing
