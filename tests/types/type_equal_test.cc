/*
 * Runs the equality table of the types against a small variant that plays the native value. Access
 * tells the templates how to read each kind out of the variant, and eq looks up the row for a type
 * and applies it to two values. The tests cover the rows, the types that have none, and the abort
 * on a value of the wrong kind.
 */
#include "types/type_equal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <variant>

namespace types {
namespace {

// A stand-in for the value model's native values.
struct ScoreBytes {
  // Its own struct, so that the variant can tell a score from a string although both hold bytes.
  std::string bytes;
};
using Native = std::variant<bool, std::int64_t, double, std::string, TimeOperand, ScoreBytes>;

struct Access {
  using Value = Native;
  template <class T>
  static std::optional<T> get(const Value& v) {
    // get_if gives null when the variant holds another alternative, so a wrong kind becomes
    // nullopt instead of an exception.
    if (auto* p = std::get_if<T>(&v)) return *p;
    return std::nullopt;
  }
  static std::optional<bool> Bool(const Value& v) { return get<bool>(v); }
  static std::optional<std::int64_t> Int(const Value& v) { return get<std::int64_t>(v); }
  static std::optional<double> Float(const Value& v) { return get<double>(v); }
  static std::optional<std::string_view> Text(const Value& v) {
    // The view points into the variant's own string and is valid only as long as v is.
    if (auto* p = std::get_if<std::string>(&v)) return std::string_view(*p);
    return std::nullopt;
  }
  static std::optional<TimeOperand> Time(const Value& v) { return get<TimeOperand>(v); }
  static std::optional<std::string_view> ScoreBytes(const Value& v) {
    // The qualifier is needed: inside Access the plain name ScoreBytes finds the member function,
    // not the struct.
    if (auto* p = std::get_if<types::ScoreBytes>(&v)) return std::string_view(p->bytes);
    return std::nullopt;
  }
};
static_assert(NativeAccess<Access>);

bool eq(const Type& t, const Native& a, const Native& b) {
  auto fn = FindTypeEqual<Access>(t);
  EXPECT_NE(fn, nullptr) << t.Label();
  // EXPECT_NE does not stop the test, so the null check here keeps a missing row from being
  // called.
  return fn && fn(a, b);
}

TEST(TypeEqual, Rows) {
  // The seven rows are bool, int, float, string, regex, score and time.
  EXPECT_EQ(TypeEqual<Access>().size(), 7u);
  EXPECT_TRUE(eq(Bool(), true, true));
  EXPECT_FALSE(eq(Bool(), true, false));
  EXPECT_TRUE(eq(Int(), std::int64_t{-3}, std::int64_t{-3}));
  EXPECT_FALSE(eq(Int(), std::int64_t{1}, std::int64_t{2}));
  // Floats compare by IEEE rules, not by bits: the two zeros are equal and a NaN differs even from
  // itself.
  EXPECT_TRUE(eq(Float(), 0.0, -0.0));
  double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(eq(Float(), nan, nan));
  EXPECT_TRUE(eq(String(), std::string("a\0b", 3), std::string("a\0b", 3)));
  EXPECT_FALSE(eq(String(), std::string("a"), std::string("A")));
  EXPECT_TRUE(eq(Regex(), std::string("^a"), std::string("^a")));
  EXPECT_TRUE(eq(Score(), ScoreBytes{"\x01\x02"}, ScoreBytes{"\x01\x02"}));
  EXPECT_FALSE(eq(Score(), ScoreBytes{"\x01\x02"}, ScoreBytes{"\x01"}));
}

TEST(TypeEqual, Time) {
  // The same moment given in two zones reaches the row as the same instant.
  TimeOperand a{Instant{1700000000, 5}};
  TimeOperand b{Instant{1700000000, 5}};
  TimeOperand later{Instant{1700000000, 6}};
  TimeOperand none{};
  EXPECT_TRUE(eq(Time(), a, b));
  EXPECT_FALSE(eq(Time(), a, later));
  EXPECT_FALSE(eq(Time(), a, none));
  // A default-built operand equals nothing, not even itself.
  EXPECT_FALSE(eq(Time(), none, none));
}

TEST(TypeEqual, NoRowForOtherTypes) {
  for (const Type& t : {Type(), Unset(), Any(), Nil(), Dict(), Array(Int()), Map(String(), Int()), Resource("x"),
                        Type(std::string("\x05\x07"))}) {
    // The last type has the label of an int but an extra byte after its code, and still finds no
    // row: the lookup does not go by the first byte alone.
    EXPECT_EQ(FindTypeEqual<Access>(t), nullptr) << t.SafeLabel();
  }
}

TEST(TypeEqualDeathTest, WrongNativeKind) {
  auto fn = FindTypeEqual<Access>(Bool());
  ASSERT_NE(fn, nullptr);
  EXPECT_DEATH(fn(std::int64_t{1}, true), "panic: equality of bool called with a value that is not a bool");
}

}  // namespace
}  // namespace types
