// The error of a block call holds the errors of the calls inside it. Read
// through any number of them, it names each reason once, flat, within the
// bound of an error's text, and counts them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "llx/exec/execution.h"
#include "llx/exec/fixture.h"
#include "llx/testing/queries.h"
#include "utils/multierr/errors.h"

namespace llx::testing {
namespace {

// `calls` block calls, each `[0] { ... }` inside the block of the one
// before. The innermost block fails calling a function that does not exist
// on its element; so does every block around it, beside the call inside
// it, by the same name, or by a name of its own when `own`.
Query FailingBlockCalls(int calls, bool own) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  auto fail = [&](uint64_t block, uint64_t x, int level) {
    b.Entrypoint(b.Function(block, own ? "nope" + std::to_string(level) : "nope", types::Int(), x));
  };
  uint64_t inner = b.AddBlock();
  fail(inner, b.Placeholder(inner, types::Int()), 0);
  for (int i = 1; i < calls; ++i) {
    uint64_t around = b.AddBlock();
    uint64_t x = b.Placeholder(around, types::Int());
    uint64_t list = b.Literal(around, IntsLiteral(1));
    fail(around, x, i);
    b.Entrypoint(b.Function(around, "{}", types::Array(types::Block()), list, {BlockArg(inner)}));
    inner = around;
  }
  uint64_t list = b.Literal(main, IntsLiteral(1));
  uint64_t top = b.Entrypoint(b.Function(main, "{}", types::Array(types::Block()), list, {BlockArg(inner)}));
  Query q;
  q.code = b.Finish();
  q.checksum = b.Checksum(top);
  return q;
}

// The first line of a list's text and its reasons, sorted: the order of
// reasons is the order their runs reported them in.
std::pair<std::string, std::vector<std::string>> Read(const std::string& text) {
  const std::string item = "\n\t* ";
  size_t at = text.find(item);
  std::pair<std::string, std::vector<std::string>> out{text.substr(0, at), {}};
  while (at != std::string::npos) {
    size_t next = text.find(item, at + item.size());
    out.second.push_back(
        text.substr(at + item.size(), next == std::string::npos ? std::string::npos : next - at - item.size()));
    at = next;
  }
  if (!out.second.empty() && !out.second.back().empty() && out.second.back().back() == '\n') {
    out.second.back().pop_back();
  }
  std::sort(out.second.begin(), out.second.end());
  return out;
}

class BlockErrors : public QuietExecTest {
 protected:
  std::string ErrorOf(const Query& q) {
    ResultSink s;
    Execution ex(q.code, runtime, s);
    multierr::Error err = ex.Run();
    EXPECT_FALSE(err) << err.Text();
    EXPECT_TRUE(s.WaitFor(q.checksum));
    RawDataPtr v = s.Latest(q.checksum);
    return v && v->Error ? v->Error.Text() : std::string();
  }
};

TEST_F(BlockErrors, ACallNamesTheReasonsOfTheCallsInsideItOnce) {
  const std::string nope = "cannot find function 'nope' for type 'int'";
  const std::string too_deep = "block calls are nested deeper than " + std::to_string(exec::kMaxBlockDepth) + " levels";
  struct Case {
    const char* name;
    Query query;
    std::string first;
    std::vector<std::string> reasons;
  };
  const Case cases[] = {
      {"99 calls failing alike", FailingBlockCalls(99, false), "1 error occurred:", {nope}},
      {"a chain of 100, the last one too deep", FailingBlockCalls(100, false), "2 errors occurred:", {too_deep, nope}},
      {"400 calls nested, each within the one before", NestedBlockCalls(400), "1 error occurred:", {too_deep}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = ErrorOf(c.query);
    EXPECT_EQ(Read(text), std::make_pair(c.first, c.reasons)) << text;
  }
}

TEST_F(BlockErrors, ReasonsPastTheBoundAreCountedAndTheTextKeepsReasons) {
  const std::string text = ErrorOf(FailingBlockCalls(99, true));
  EXPECT_LE(text.size(), multierr::kMaxErrorsText);
  EXPECT_EQ(text.rfind("99 errors occurred:\n\t* cannot find function 'nope", 0), 0u) << text;
  EXPECT_EQ(text.find("errors occurred", std::string("99 errors occurred").size()), std::string::npos) << text;
  EXPECT_NE(text.find("\n\t(the middle of this list's text is left out)\n"), std::string::npos);
  // Each reason the text shows, it shows once.
  for (int level = 0; level < 99; ++level) {
    const std::string reason = "'nope" + std::to_string(level) + "'";
    const size_t at = text.find(reason);
    if (at != std::string::npos) {
      EXPECT_EQ(text.find(reason, at + 1), std::string::npos) << reason;
    }
  }
  // The room is spent on reasons.
  EXPECT_GT(text.size(), multierr::kMaxErrorsText - 64);
}

}  // namespace
}  // namespace llx::testing
