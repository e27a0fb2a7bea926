/*
 * Checks two plugins that supply request headers: one answers with a request id, the other with a
 * fixed header map. Both come from factory functions and are asked for headers with a body string,
 * which must not affect the answer. A generated id has no expected value to compare with, so it is
 * judged by its shape and by differing between two plugins.
 */
#include "kettix-rpc/plugins/scope/scope.h"

#include <gtest/gtest.h>

namespace kettix_rpc::plugins::scope {
namespace {

// Lower-case hex in groups of 8-4-4-4-12, version 4, RFC 4122 variant.
bool IsV4Uuid(const std::string& s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (s[i] == '-')) return false;
    if (!dash && !((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f'))) return false;
  }
  // The length check above keeps both indexes in range.
  return s[14] == '4' && std::string("89ab").find(s[19]) != std::string::npos;
}

TEST(RequestIdPlugin, OneRandomV4UuidPerPlugin) {
  auto a = NewRequestIDKettixPlugin();
  auto b = NewRequestIDKettixPlugin();
  EXPECT_EQ(a->GetName(), "Request Scope Plugin");
  EXPECT_TRUE(IsV4Uuid(a->RequestID())) << a->RequestID();
  EXPECT_NE(a->RequestID(), b->RequestID());

  auto first = a->GetHeader("one");
  auto second = a->GetHeader("two");
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(*first, (Header{{"X-Request-Id", {a->RequestID()}}}));
  EXPECT_EQ(*first, *second);
}

TEST(RequestIdPlugin, SettingsApplyInOrder) {
  auto p = NewRequestIDKettixPlugin({WithRequestID("first"), WithRequestID("req-7")});
  EXPECT_EQ(p->RequestID(), "req-7");
  // An empty id does not stay empty: the plugin ends up with one of 36 characters.
  auto fresh = NewRequestIDKettixPlugin({WithRequestID("")});
  EXPECT_EQ(fresh->RequestID().size(), 36u);
}

TEST(CustomHeaderPlugin, SameSetForEveryBody) {
  Header h = {{"User-Agent", {"PN/linux"}}, {"Zorbel-Features", {""}}};
  auto p = NewCustomHeaderKettixPlugin(h);
  EXPECT_EQ(p->GetName(), "Custom Header Plugin");
  EXPECT_EQ(*p->GetHeader(""), h);
  EXPECT_EQ(*p->GetHeader("body"), h);
}

}  // namespace
}  // namespace kettix_rpc::plugins::scope
