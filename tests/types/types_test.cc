/*
 * Pins down the byte encoding of Type and what is read from it. A simple type is one code byte;
 * arrays, maps, resources and functions put a prefix byte before their parts. The tests build
 * types through the constructors or from raw bytes with T, then check labels, parts, JSON and
 * ordering. Accessors come in two forms: the plain ones abort on a wrong kind, while the Try forms
 * return an error with the same wording.
 */
#include "types/types.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>

namespace types {
namespace {

using namespace std::string_literals;

Type T(std::string bytes) { return Type(std::move(bytes)); }

// Built during static initialisation of this file: the constants must be
// usable from there.
const Type kEarly = Array(String());

TEST(Type, Constants) {
  // Byte 0x19 is the array prefix and 0x07 is string, the element type.
  EXPECT_EQ(kEarly.bytes(), "\x19\x07"s);
  struct Row {
    const Type& t;
    char code;
    const char* label;
  };
  const Row rows[] = {
      {Unset(), 0x00, "unset"},
      {Any(), 0x01, "any"},
      {Nil(), 0x02, "null"},
      {Ref(), 0x03, "ref"},
      {Bool(), 0x04, "bool"},
      {Int(), 0x05, "int"},
      {Float(), 0x06, "float"},
      {String(), 0x07, "string"},
      {Regex(), 0x08, "regex"},
      {Time(), 0x09, "time"},
      {Dict(), 0x0A, "dict"},
      {Score(), 0x0B, "score"},
      {Block(), 0x0C, "block"},
      {Empty(), 0x0D, "empty"},
      {Version(), 0x0E, "version"},
      {IP(), 0x0F, "ip"},
      {StringSlice(), 0x1D, "stringslice"},
      {Range(), 0x1E, "range"},
  };
  // The codes in rows are distinct, so equal sizes plus a successful lookup for each row mean that
  // the table holds no further entry.
  ASSERT_EQ(TypeLabels().size(), std::size(rows));
  for (const Row& r : rows) {
    // The length is given explicitly so that code 0x00 makes a one-byte string; read as a C string
    // it would be empty.
    EXPECT_EQ(r.t.bytes(), std::string(1, r.code)) << r.label;
    EXPECT_EQ(r.t.Label(), r.label);
    EXPECT_EQ(TypeLabels().at(r.code), r.label);
  }
  // The four are the prefixes 0x19 array, 0x1a map, 0x1b resource and 0x1c function.
  EXPECT_EQ(CompositeTypeLabels().size(), 4u);
}

TEST(Type, Labels) {
  struct Row {
    Type t;
    const char* label;
  };
  // Labels are read from left to right. The bytes 0x19 0x1a 0x07 0x1b and a name give "[]", then
  // "map[string]", then the name itself. Missing parts read as "EMPTY" after a map's key, but a
  // bare prefix has a label of its own.
  const Row rows[] = {
      {Type(), "EMPTY"},
      {T("\x05\x07"), "int"},  // a simple code ignores what follows
      {T("\x19"), "[]"},
      {T("\x1a"), "map"},
      {T("\x1b"), "resource"},
      {T("\x1c"), "func()"},
      {Function(0, {}), "func()"},
      {Function(0, {Int(), String()}), "func()"},
      {Array(String()), "[]string"},
      {Array(Array(Int())), "[][]int"},
      {Array(Unset()), "[]unset"},
      {Map(String(), Int()), "map[string]int"},
      {T("\x1a\x07"), "map[string]EMPTY"},
      {Map(Int(), Array(String())), "map[int][]string"},
      {T("\x1a\x19\x07"), "map[[]]string"},  // the key is labelled as one byte
      {Resource("panos"), "panos"},
      {Array(Map(String(), Resource("panos.interface"))), "[]map[string]panos.interface"},
      {Map(String(), Any()), "map[string]any"},
  };
  for (const Row& r : rows) {
    // On known bytes the three label functions must agree; they part ways on unknown ones, as
    // UnknownBytes shows.
    EXPECT_EQ(r.t.Label(), r.label);
    EXPECT_EQ(r.t.SafeLabel(), r.label);
    auto l = r.t.TryLabel();
    ASSERT_TRUE(l.ok()) << r.label;
    EXPECT_EQ(*l, r.label);
  }
}

TEST(Type, Kinds) {
  Type none;
  // NotSet means that there are no bytes at all. Unset() and Empty() are real types with codes
  // 0x00 and 0x0D, so they count as set.
  EXPECT_TRUE(none.NotSet());
  EXPECT_FALSE(none.IsArray() || none.IsMap() || none.IsResource() || none.IsFunction());
  EXPECT_FALSE(none.ContainsResource());
  EXPECT_TRUE(none.Underlying().NotSet());
  EXPECT_FALSE(Unset().NotSet());
  EXPECT_FALSE(Empty().NotSet());
  EXPECT_EQ(Unset().Label(), "unset");
  EXPECT_EQ(Empty().Label(), "empty");

  EXPECT_TRUE(Array(Int()).IsArray());
  EXPECT_TRUE(Map(String(), Int()).IsMap());
  EXPECT_TRUE(Resource("x").IsResource());
  EXPECT_TRUE(Function(0, {}).IsFunction());
  EXPECT_FALSE(String().IsArray());

  // Underlying keeps the first byte only, so the element, key and value types drop out.
  EXPECT_EQ(Array(String()).Underlying(), T("\x19"));
  EXPECT_EQ(Map(String(), Int()).Underlying(), T("\x1a"));
  EXPECT_EQ(T("\x05\x07").Underlying(), Int());
}

TEST(Type, Constructors) {
  // A map is its prefix, the key, then the value with no separator, here 0x07 for string and 0x01
  // for any.
  EXPECT_EQ(Map(String(), Any()).bytes(), "\x1a\x07\x01"s);
  EXPECT_EQ(Resource("panos").bytes(), "\x1bpanos"s);
  // A function is its prefix, a code point in UTF-8, then the argument types one after another.
  // The s suffix keeps the zero byte, which would end a plain C string.
  EXPECT_EQ(Function(0, {}).bytes(), "\x1c\x00"s);
  EXPECT_EQ(Function(0, {Int(), Array(String())}).bytes(), "\x1c\x00\x05\x19\x07"s);
  EXPECT_EQ(Function(U'\u00e9', {}).bytes(), "\x1c\xc3\xa9"s);
  EXPECT_EQ(Function(0xD800, {}).bytes(), "\x1c\xef\xbf\xbd"s);  // no surrogates in UTF-8
  // A null pointer gives the type with no bytes instead of being read through.
  EXPECT_EQ(Type(static_cast<const char*>(nullptr)), Type());
}

TEST(Type, ChildKeyAndName) {
  EXPECT_EQ(Array(String()).Child(), String());
  EXPECT_EQ(Array(Array(Int())).Child(), Array(Int()));
  // Truncated encodings are not errors: the missing part comes back as a type that is not set.
  EXPECT_TRUE(T("\x19").Child().NotSet());
  EXPECT_TRUE(T("\x1a").Child().NotSet());
  EXPECT_TRUE(T("\x1a\x07").Child().NotSet());
  // A dict has no element type in its bytes and returns itself as its child.
  EXPECT_EQ(Dict().Child(), Dict());

  // The key takes exactly one byte after the prefix, 0x05, and everything after it, 0x19 0x07, is
  // the child.
  Type m = T("\x1a\x05\x19\x07");
  EXPECT_EQ(m.Key(), Int());
  EXPECT_EQ(m.Child(), Array(String()));
  EXPECT_TRUE(T("\x1a").Key().NotSet());

  EXPECT_EQ(Resource("panos").ResourceName(), "panos");
  EXPECT_EQ(T("\x1b").ResourceName(), "");

  auto c = m.TryChild();
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(*c, Array(String()));
  auto k = m.TryKey();
  ASSERT_TRUE(k.ok());
  EXPECT_EQ(*k, Int());
  auto n = Resource("panos").TryResourceName();
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, "panos");
}

TEST(Type, CheckedTwinsReportWrongKind) {
  // Each error names the offending type by its label, so callers can report it without looking at
  // the bytes.
  EXPECT_EQ(String().TryChild().error().Text(), "cannot determine child type of string");
  EXPECT_EQ(Type().TryChild().error().Text(), "cannot determine child type of EMPTY");
  EXPECT_EQ(Array(Int()).TryKey().error().Text(), "cannot retrieve key type of non-map type []int");
  EXPECT_EQ(Type().TryKey().error().Text(), "cannot retrieve key type of non-map type EMPTY");
  EXPECT_EQ(Array(Int()).TryResourceName().error().Text(), "cannot determine type name of []int");
  // Unknown bytes from outside are labelled without aborting.
  EXPECT_EQ(T("Q").TryChild().error().Text(), "cannot determine child type of ?type 0x51?");
}

TEST(Type, UnknownBytes) {
  struct Row {
    Type t;
    const char* safe;
    std::string bad;  // the bytes named by TryLabel's error
  };
  // TryLabel names the bytes from the unknown one to the end, as in 0xff 0x07. A bad map key is
  // the exception: it is labelled as a single byte, so only "Q" is named and the 0x07 after it is
  // not.
  const Row rows[] = {
      {T("Q"), "?type 0x51?", "Q"},
      {T("\x10"), "?type 0x10?", "\x10"},
      {T("\xff\x07"), "?type 0xff?", "\xff\x07"},
      {T("\x19Q"), "[]?type 0x51?", "Q"},
      {T("\x1aQ\x07"), "map[?type 0x51?]string", "Q"},
      {T("\x1a\x07\x1f"), "map[string]?type 0x1f?", "\x1f"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.t.SafeLabel(), r.safe);
    auto l = r.t.TryLabel();
    ASSERT_FALSE(l.ok()) << r.safe;
    // This error carries the raw bytes, while SafeLabel spells the unknown byte in hex.
    EXPECT_EQ(l.error().Text(), "cannot find label for type " + r.bad);
  }
}

TEST(Type, LongPrefixChainsNeitherRecurseNorAbort) {
  // 1 << 20 is 1048576 nested arrays, deep enough for a recursive walk to exhaust the stack.
  std::string b(1 << 20, '\x19');
  b += "\x1bpanos";
  Type t(b);
  EXPECT_TRUE(t.ContainsResource());
  std::string label = t.SafeLabel();
  // Each prefix adds the two characters "[]" and the name adds five: 2 * 1048576 + 5 = 2097157.
  EXPECT_EQ(label.size(), 2u * (1 << 20) + 5);
  EXPECT_EQ(label.substr(label.size() - 7), "[]panos");
}

TEST(Type, ContainsResource) {
  struct Row {
    Type t;
    bool want;
  };
  // The search goes through array elements and map values down to the innermost type. A resource
  // prefix counts even without a name, while a function's arguments are not searched.
  const Row rows[] = {
      {Resource("panos"), true},
      {T("\x1b"), true},
      {Array(Resource("x")), true},
      {T("\x19\x1a\x07\x1bpanos"), true},
      {Map(String(), Resource("x")), true},
      {T("\x19"), false},
      {T("\x1a"), false},
      {T("\x1a\x07"), false},
      {Dict(), false},
      {Array(Dict()), false},
      {Array(String()), false},
      {Function(0, {Resource("x")}), false},
  };
  for (const Row& r : rows) EXPECT_EQ(r.t.ContainsResource(), r.want) << r.t.SafeLabel();
}

TEST(Type, JsonRoundTrip) {
  // Two rows contain a zero byte, which has its own spelling in JSON, and the last has no bytes at
  // all.
  const Type rows[] = {Unset(), T("\x1a\x07\x00"s), Resource("panos.firewall"), Int(), Function(0, {String()}), Type()};
  for (const Type& t : rows) {
    auto back = Type::FromJSON(t.ToJSON());
    ASSERT_TRUE(back.ok()) << back.error().Text();
    EXPECT_EQ(*back, t) << t.ToJSON();
  }
  // NUL goes out as a literal backslash sequence, other control bytes as
  // ordinary escapes.
  EXPECT_EQ(Unset().ToJSON(), R"("\\u0000")");
  EXPECT_EQ(Int().ToJSON(), R"("\u0005")");
  EXPECT_EQ(Resource("a\"b").ToJSON(), R"("\u001ba\"b")");
}

TEST(Type, JsonReading) {
  auto direct = Type::FromJSON(R"("\u001a\u0007\u0000")");  // NUL escaped the standard way
  ASSERT_TRUE(direct.ok());
  EXPECT_EQ(*direct, T("\x1a\x07\x00"s));

  // JSON null is accepted and reads as a type that is not set.
  auto null = Type::FromJSON("null");
  ASSERT_TRUE(null.ok());
  EXPECT_TRUE(null->NotSet());

  auto number = Type::FromJSON("5");
  ASSERT_FALSE(number.ok());
  EXPECT_EQ(number.error().Text(), "cannot read type from JSON: expected a string, got number");
  EXPECT_FALSE(Type::FromJSON("{\"a\":1}").ok());

  auto broken = Type::FromJSON("\"abc");
  ASSERT_FALSE(broken.ok());
  // rfind with position 0 tests for the prefix only, which leaves the parser's own wording free to
  // change.
  EXPECT_EQ(broken.error().Text().rfind("cannot read type from JSON: ", 0), 0u);

  Type t = String();
  // UnmarshalJSON returns the error, so true means failure here.
  EXPECT_TRUE(t.UnmarshalJSON("[1]"));
  EXPECT_EQ(t, String());  // unchanged on error
  // JSON decoding turns the doubled backslash into one, which leaves six characters of text; these
  // must then be read as a single zero byte.
  EXPECT_FALSE(t.UnmarshalJSON(R"("\\u0000")"));
  EXPECT_EQ(t, Unset());
}

TEST(Type, ComparableAndHashable) {
  std::unordered_map<Type, int> m;
  m[Int()] = 1;
  m[Array(Int())] = 2;
  // Equality and hash follow the bytes, so a type built from raw 0x05 finds the entry stored under
  // Int().
  EXPECT_EQ(m.at(Type(std::string("\x05"))), 1);
  EXPECT_EQ(m.count(Type()), 0u);
  // Order follows the bytes as well: 0x00 before 0x05 before 0x19 0x05.
  EXPECT_LT(Unset(), Int());
  EXPECT_LT(Int(), Array(Int()));
  EXPECT_NE(Type(), Unset());
}

using TypeDeathTest = ::testing::Test;

// GoogleTest runs suites whose names end in DeathTest before the others, which suits tests that
// have to start a child process.
TEST(TypeDeathTest, LabelOfUnknownByte) { EXPECT_DEATH(T("Q").Label(), "panic: cannot find label for type Q"); }

TEST(TypeDeathTest, ChildOfWrongKind) {
  EXPECT_DEATH(String().Child(), "panic: cannot determine child type of string");
}

TEST(TypeDeathTest, KeyOfWrongKind) {
  // The expected text is a regular expression, so the brackets of the label are escaped.
  EXPECT_DEATH(Array(Int()).Key(), "panic: cannot retrieve key type of non-map type \\[\\]int");
}

TEST(TypeDeathTest, ResourceNameOfWrongKind) {
  EXPECT_DEATH(Type().ResourceName(), "panic: cannot determine type name of EMPTY");
}

}  // namespace
}  // namespace types
