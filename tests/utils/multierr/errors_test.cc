#include "utils/multierr/errors.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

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

// A list that holds lists writes their reasons, each text once where it
// first came, and counts what it writes; a flat list reads as before.
TEST(Errors, NestedListsWriteTheirReasonsOnce) {
  auto dedup = [](std::vector<Error> errors) { return Errors(std::move(errors)).Deduplicate(); };
  auto given = [](std::vector<Error> errors) { return Errors(std::move(errors)).ToError(); };
  auto chain = [&](int levels) {
    Error cur = New("deepest");
    for (int i = 0; i < levels; ++i) cur = dedup({cur, New("again")});
    return cur;
  };
  const Error a = New("a"), b = New("b"), c = New("c");
  struct Case {
    const char* name;
    Error error;
    std::string want;
  };
  const Case cases[] = {
      {"a flat list keeps what it was given", given({a, a, b}), "3 errors occurred:\n\t* a\n\t* a\n\t* b\n"},
      {"nested once", given({dedup({a, b}), c}), "3 errors occurred:\n\t* a\n\t* b\n\t* c\n"},
      {"one list inside another", given({given({a, b})}), "2 errors occurred:\n\t* a\n\t* b\n"},
      {"an empty list inside", given({Error(std::make_shared<Errors>()), a}), "1 error occurred:\n\t* a\n"},
      {"duplicates across levels", given({dedup({a, b}), a, dedup({b, dedup({a, c})})}),
       "3 errors occurred:\n\t* a\n\t* b\n\t* c\n"},
      {"nested 1,000 deep", chain(1000), "2 errors occurred:\n\t* deepest\n\t* again\n"},
      // A wrapped list is one reason, its message being about the whole
      // list; its own text is flat.
      {"a wrapped list", dedup({Wrap(dedup({a, given({b})}), "m"), a}),
       "2 errors occurred:\n\t* m: 2 errors occurred:\n\t* a\n\t* b\n\n\t* a\n"},
      {"a wrapped error among lists", dedup({Wrap(New("boom"), "m"), dedup({a, Wrap(New("boom"), "m")})}),
       "2 errors occurred:\n\t* m: boom\n\t* a\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.Text(), c.want) << c.name;
  }
  // The list keeps the errors it was given, lists among them.
  const Error inner = dedup({a, b});
  const Error outer = dedup({inner, a});
  ASSERT_EQ(outer.As<Errors>()->errors().size(), 2u);
  EXPECT_EQ(outer.As<Errors>()->errors()[0], inner);
}

// Past the bound, the text keeps the reasons at its start and its end and
// counts those it leaves out, however the lists that hold them nest.
TEST(Errors, NestedListsPastTheBoundKeepReasonsAndTheirCount) {
  const std::string marker = "\n\t(the middle of this list's text is left out)\n";
  auto occurrences = [](const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  };
  std::vector<Error> many;
  for (int i = 0; i < 200; ++i) many.push_back(New("reason " + std::to_string(i)));
  const Error inner = Errors(many).Deduplicate();
  const Error outer = Errors({inner, New("last")}).Deduplicate();
  // The same list one level deeper, beside a reason it holds already.
  const Error again = Errors({Errors({outer}).Deduplicate(), New("last")}).Deduplicate();
  for (const Error& e : {outer, again}) {
    const std::string text = e.Text();
    EXPECT_LE(text.size(), kMaxErrorsText);
    EXPECT_EQ(text.rfind("201 errors occurred:\n\t* reason 0\n\t* reason 1\n", 0), 0u) << text;
    const std::string end = "\t* reason 199\n\t* last\n";
    EXPECT_EQ(text.substr(text.size() - end.size()), end);
    EXPECT_EQ(occurrences(text, "errors occurred"), 1u);
    EXPECT_EQ(occurrences(text, marker), 1u);
    // The room is spent on reasons.
    EXPECT_GT(text.size(), kMaxErrorsText - 64);
  }
  EXPECT_EQ(inner.Text().rfind("200 errors occurred:\n", 0), 0u);

  // A chain that adds a reason of its own at every level counts them all
  // and shows the first and the newest.
  Error cur = New("deepest");
  for (int i = 0; i < 1000; ++i) cur = Errors({cur, New("at " + std::to_string(i))}).Deduplicate();
  const std::string text = cur.Text();
  EXPECT_LE(text.size(), kMaxErrorsText);
  EXPECT_EQ(text.rfind("1001 errors occurred:\n\t* deepest\n\t* at 0\n", 0), 0u);
  EXPECT_EQ(text.substr(text.size() - 20), "\t* at 998\n\t* at 999\n");
  EXPECT_EQ(occurrences(text, "errors occurred"), 1u);

  // A reason longer than the bound shows its start and its end.
  const std::string big = "start" + std::string(100000, 'x') + "end";
  const std::string got = Errors({Errors({New(big)}).Deduplicate()}).Deduplicate().Text();
  EXPECT_LE(got.size(), kMaxErrorsText);
  EXPECT_EQ(got.rfind("1 error occurred:\n\t* startxxx", 0), 0u);
  EXPECT_EQ(got.substr(got.size() - 7), "xxxend\n");
}

// A list fed back into the next one, wrapped, grows by its whole text at
// every round; the text stops growing at the bound, says so, and keeps its
// start and the innermost reasons at its end.
TEST(Errors, ListsFedBackStopGrowingAtTheBound) {
  Error cur = New("value not computed");
  for (int round = 0; round < 40; ++round) cur = Errors({Wrap(cur, "again"), cur}).Deduplicate();
  const std::string text = cur.Text();
  EXPECT_LE(text.size(), kMaxErrorsText);
  EXPECT_EQ(text.rfind("41 errors occurred:\n\t* again: 40 errors occurred:\n", 0), 0u);
  EXPECT_NE(text.find("\n\t(the middle of this list's text is left out)\n"), std::string::npos);
  const std::string end = "\t* again: value not computed\n\t* value not computed\n";
  EXPECT_EQ(text.substr(text.size() - end.size()), end);

  // Below the bound nothing is cut.
  Error small = Errors({New("a"), New(std::string(1000, 'b'))}).ToError();
  EXPECT_EQ(small.Text(), "2 errors occurred:\n\t* a\n\t* " + std::string(1000, 'b') + "\n");
}

}  // namespace
}  // namespace multierr
