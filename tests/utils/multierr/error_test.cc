#include "utils/multierr/error.h"

#include <gtest/gtest.h>

namespace multierr {
namespace {

class Marked final : public ErrorImpl {
 public:
  std::string Text() const override { return "marked"; }
};

TEST(Error, WrapTextAndChain) {
  Error boom = New("boom");
  Error wrapped = Wrap(boom, "m");
  EXPECT_EQ(wrapped.Text(), "m: boom");
  EXPECT_EQ(Wrap(wrapped, "outer").Text(), "outer: m: boom");
  EXPECT_TRUE(wrapped.Is(boom));
  EXPECT_FALSE(wrapped.Is(New("boom")));  // identity, not text
  EXPECT_EQ(wrapped.Cause(), boom);
  ASSERT_NE(wrapped.As<WithMessage>(), nullptr);
  EXPECT_EQ(wrapped.As<WithMessage>()->Unwrap(), boom);
  EXPECT_EQ(wrapped.As<WithMessage>()->Message(), "m");
  EXPECT_FALSE(Wrap(Error(), "m"));
}

TEST(Error, AsFindsKindThroughCauses) {
  Error marked(std::make_shared<Marked>());
  Error wrapped = Wrap(Wrap(marked, "a"), "b");
  EXPECT_NE(wrapped.As<Marked>(), nullptr);
  EXPECT_EQ(New("x").As<Marked>(), nullptr);
  EXPECT_EQ(Error().As<Marked>(), nullptr);
}

TEST(Result, HoldsValueOrError) {
  Result<int> ok(5);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, 5);
  Result<int> bad(New("nope"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "nope");
  Result<int> none{Error()};  // a Result never holds "no value and no error"
  EXPECT_FALSE(none.ok());
  EXPECT_FALSE(none.error().Text().empty());
}

// Every way of reading the value of an error Result ends the process and
// names the error, instead of reading an empty slot.
TEST(ResultDeathTest, ValueOfAnErrorResultPanics) {
  Result<std::string> bad(New("nope"));
  const Result<std::string>& const_bad = bad;
  const char* want = "panic: value of an error Result: nope";
  EXPECT_DEATH((void)bad.value(), want);
  EXPECT_DEATH((void)const_bad.value(), want);
  EXPECT_DEATH((void)std::move(bad).value(), want);
  EXPECT_DEATH((void)*bad, want);
  EXPECT_DEATH((void)*const_bad, want);
  EXPECT_DEATH((void)bad->size(), want);
  EXPECT_DEATH((void)const_bad->size(), want);
}

}  // namespace
}  // namespace multierr
