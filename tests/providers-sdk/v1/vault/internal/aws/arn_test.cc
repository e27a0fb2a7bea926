/*
 * Checks that an ARN is split at its first five colons into a prefix and five fields, and that
 * text of another shape is refused.
 */
#include "providers-sdk/v1/vault/internal/aws/arn.h"

#include <gtest/gtest.h>

namespace vault::internal::aws {
namespace {

TEST(ArnTest, ParsesSixSectionsKeepingColonsInTheResource) {
  auto arn = ParseArn("arn:aws:secretsmanager:eu-central-1:123456789012:secret:app/db:pw-AbCdEf");
  ASSERT_TRUE(arn.ok()) << arn.error().Text();
  EXPECT_EQ(arn->partition, "aws");
  EXPECT_EQ(arn->service, "secretsmanager");
  EXPECT_EQ(arn->region, "eu-central-1");
  EXPECT_EQ(arn->account_id, "123456789012");
  // The resource is the last section and takes the rest of the text, so its own colons do not
  // split it further.
  EXPECT_EQ(arn->resource, "secret:app/db:pw-AbCdEf");
  EXPECT_EQ(arn->String(), "arn:aws:secretsmanager:eu-central-1:123456789012:secret:app/db:pw-AbCdEf");

  // Five colons are enough: sections may be empty, and judging their contents is left to the
  // caller.
  auto empty = ParseArn("arn:::::");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->resource, "");
}

TEST(ArnTest, Errors) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"app/db", "arn: invalid prefix"},
      {"", "arn: invalid prefix"},
      {"ARN:aws:ssm:us-east-1:1:parameter/x", "arn: invalid prefix"},
      {"arn:aws:ssm:us-east-1:1", "arn: not enough sections"},
      {"arn:", "arn: not enough sections"},
  };
  for (const auto& c : cases) {
    auto arn = ParseArn(c.text);
    ASSERT_FALSE(arn.ok()) << c.text;
    EXPECT_EQ(arn.error().Text(), c.error) << c.text;
    // IsArn must agree with ParseArn, even for "arn:", which has the right prefix but too few
    // sections.
    EXPECT_FALSE(IsArn(c.text));
  }
}

}  // namespace
}  // namespace vault::internal::aws
