#include "utils/multierr/errors.h"

#include <gtest/gtest.h>

#include <set>

namespace multierr {
namespace {

TEST(Errors, Text) {
  struct Case {
    std::vector<Error> errors;
    std::string want;
  };
  const Case cases[] = {
      {{}, "0 errors occurred:\n"},
      {{New("e")}, "1 error occurred:\n\t* e\n"},
      {{New("a"), New("b")}, "2 errors occurred:\n\t* a\n\t* b\n"},
      {{Wrap(New("boom"), "m"), New("x\ny")}, "2 errors occurred:\n\t* m: boom\n\t* x\ny\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Errors(c.errors).Text(), c.want);
  }
}

TEST(Errors, AddSkipsAbsentErrorsAndKeepsOrder) {
  Errors errs;
  EXPECT_TRUE(errs.IsEmpty());
  errs.Add(Error());
  EXPECT_TRUE(errs.IsEmpty());
  Error a = New("a"), b = New("b"), c = New("c");
  errs.Add(a, Error(), b);
  errs.Add(c);
  ASSERT_EQ(errs.errors().size(), 3u);
  EXPECT_EQ(errs.errors()[0], a);
  EXPECT_EQ(errs.errors()[1], b);
  EXPECT_EQ(errs.errors()[2], c);
  EXPECT_FALSE(errs.IsEmpty());
  EXPECT_TRUE(Errors({Error(), Error()}).IsEmpty());
}

TEST(Errors, FilterDropsMatchesAndLeavesOriginal) {
  Error keep1 = New("keep 1"), drop = New("drop"), keep2 = New("keep 2");
  Errors errs({keep1, drop, keep2});
  Errors kept = errs.Filter([&](const Error& e) { return e == drop; });
  ASSERT_EQ(kept.errors().size(), 2u);
  EXPECT_EQ(kept.errors()[0], keep1);
  EXPECT_EQ(kept.errors()[1], keep2);
  EXPECT_EQ(errs.errors().size(), 3u);
  EXPECT_TRUE(errs.Filter([](const Error&) { return true; }).IsEmpty());
}

TEST(Errors, DeduplicateKeepsLastOfEachText) {
  EXPECT_FALSE(Errors().Deduplicate());

  Error x1 = New("x"), y = New("y"), x2 = New("x");
  Error dedup = Errors({x1, y, x2}).Deduplicate();
  ASSERT_TRUE(dedup);
  const Errors* list = dedup.As<Errors>();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->errors().size(), 2u);
  std::set<std::string> texts;
  for (const auto& e : list->errors()) texts.insert(e.Text());
  EXPECT_EQ(texts, (std::set<std::string>{"x", "y"}));
  // The later of the two "x" errors is the one kept.
  bool has_x2 = false, has_x1 = false;
  for (const auto& e : list->errors()) {
    has_x1 |= e == x1;
    has_x2 |= e == x2;
  }
  EXPECT_TRUE(has_x2);
  EXPECT_FALSE(has_x1);

  // A single error still comes back as a list.
  EXPECT_EQ(Errors({New("e")}).Deduplicate().Text(), "1 error occurred:\n\t* e\n");
}

TEST(Errors, UsableAsError) {
  EXPECT_FALSE(Errors().ToError());
  Errors errs({New("a")});
  Error e = errs.ToError();
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Text(), "1 error occurred:\n\t* a\n");
  // Later additions to the builder do not change what was handed out.
  errs.Add(New("b"));
  EXPECT_EQ(e.Text(), "1 error occurred:\n\t* a\n");
  EXPECT_EQ(Wrap(e, "outer").Text(), "outer: 1 error occurred:\n\t* a\n");
  EXPECT_NE(Wrap(e, "outer").As<Errors>(), nullptr);
  // A copy of a handed-out list that grows reads as what it holds now.
  Errors copy = *e.As<Errors>();
  copy.Add(New("c"));
  EXPECT_EQ(copy.Text(), "2 errors occurred:\n\t* a\n\t* c\n");
}

TEST(Errors, NestedListsReadAsTheirWholeText) {
  Error inner = Errors({New("a"), New("b")}).Deduplicate();
  Error outer = Errors({inner, New("c")}).ToError();
  EXPECT_EQ(outer.Text(), "2 errors occurred:\n\t* 2 errors occurred:\n\t* a\n\t* b\n\n\t* c\n");
  EXPECT_EQ(Errors({outer}).Deduplicate().Text(), "1 error occurred:\n\t* " + outer.Text() + "\n");
}

// A list fed back into the next one doubles its text at every round; the
// text stops growing at the bound, says so, and keeps its start and the
// innermost cause at its end.
TEST(Errors, ListsFedBackStopGrowingAtTheBound) {
  Error cur = New("value not computed");
  for (int round = 0; round < 40; ++round) cur = Errors({Wrap(cur, "again"), cur}).Deduplicate();
  const std::string text = cur.Text();
  EXPECT_LE(text.size(), kMaxErrorsText);
  EXPECT_EQ(text.rfind("2 errors occurred:\n\t* again: 2 errors occurred:\n", 0), 0u);
  EXPECT_NE(text.find("\n\t(the middle of this list's text is left out)\n"), std::string::npos);
  // The innermost cause, then the line ends of the lists around it.
  const size_t cause = text.rfind("value not computed");
  ASSERT_NE(cause, std::string::npos);
  EXPECT_EQ(text.find_first_not_of('\n', cause + std::string("value not computed").size()), std::string::npos);

  // Below the bound nothing is cut.
  Error small = Errors({New("a"), New(std::string(1000, 'b'))}).ToError();
  EXPECT_EQ(small.Text(), "2 errors occurred:\n\t* a\n\t* " + std::string(1000, 'b') + "\n");
}

}  // namespace
}  // namespace multierr
