/*
 * Fixes the byte encoding of primitives and checks the helpers that decode them, measure them and
 * turn them into labels. Constructors give well-formed primitives, while Prim joins any type and
 * value bytes, so that decoders also meet truncated and mismatched input. Ints, refs and function
 * numbers share one varint form, and times have a twelve-byte one that is tested in both
 * directions. The fixture sets the local zone first, since decoded times come back in it.
 */
#include "llx/primitive.h"

#include <cstdlib>
#include <ctime>
#include <limits>

#include <gtest/gtest.h>

#include "llx/varint.h"

namespace llx {
namespace {

using std::string_literals::operator""s;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Nothing is checked against the type, which lets a test build forms such as an int whose varint
// is cut off.
Primitive Prim(std::string type, std::string value = "") {
  Primitive p;
  p.set_type(type);
  p.set_value(value);
  return p;
}

class PrimitiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A local zone that differs from UTC keeps the checks on Zone::Local() from passing by
    // accident with a UTC time.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
};

// Ints are zigzag varints: n becomes 2n, or -2n - 1 when negative, in groups of seven bits with
// the lowest first. So -1 is 01, 1 is 02, and 64 becomes 128, which takes the two bytes 80 01. A
// time is eight little-endian bytes of seconds and then four of nanoseconds.
TEST_F(PrimitiveTest, ConstructorsWriteTheFixedBytes) {
  struct Case {
    Primitive p;
    std::string type;
    std::string value;
  } cases[] = {
      {IntPrimitive(0), "\x05", "\x00"s},
      {IntPrimitive(-1), "\x05", "\x01"},
      {IntPrimitive(1), "\x05", "\x02"},
      {IntPrimitive(64), "\x05", "\x80\x01"},
      {IntPrimitive(kMax), "\x05", "\xfe\xff\xff\xff\xff\xff\xff\xff\xff\x01"},
      {IntPrimitive(kMin), "\x05", "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01"},
      {MaxIntPrimitive(), "\x05", "\xfe\xff\xff\xff\xff\xff\xff\xff\xff\x01"},
      {MinIntPrimitive(), "\x05", "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01"},
      {BoolPrimitive(true), "\x04", "\x01"},
      {BoolPrimitive(false), "\x04", "\x00"s},
      {FloatPrimitive(1.5), "\x06", "\x00\x00\x00\x00\x00\x00\xf8\x3f"s},
      {StringPrimitive("hi"), "\x07", "hi"},
      {RegexPrimitive("a.c"), "\x08", "a.c"},
      {FunctionPrimitive(1), "\x1c\x00"s, "\x02"},
      {RangePrimitive(Range().AddLine(3)), "\x1e", Range().AddLine(3).bytes()},
      {UnsetPrimitive(), "\x00"s, ""},
      {NilPrimitive(), "\x02", ""},
      {EmptyPrimitive(), "\x0d", ""},
      {NeverFuturePrimitive(), "\x09", "\xff\xff\xff\xff\xff\xff\xff\x7f\x00\x00\x00\x00"s},
      {NeverPastPrimitive(), "\x09", "\x01\x00\x00\x00\x00\x00\x00\x80\x00\x00\x00\x00"s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.p.type(), c.type);
    EXPECT_EQ(c.p.value(), c.value) << HexBytes(c.p.value());
  }

  // An array's type is the array byte followed by the element type. The second element, 2, is
  // stored as zigzag 4.
  Primitive arr = ArrayPrimitive({IntPrimitive(1), IntPrimitive(2)}, types::Int());
  EXPECT_EQ(arr.type(), "\x19\x05");
  ASSERT_EQ(arr.array_size(), 2);
  EXPECT_EQ(arr.array(1).value(), "\x04");

  // No instant gives the null primitive.
  EXPECT_EQ(TimePrimitive(nullptr).SerializeAsString(), NilPrimitive().SerializeAsString());
  timex_::Time t = timex_::Time::FromUnix(-2, 5, timex_::Zone::UTC());
  EXPECT_EQ(TimePrimitive(&t).value(), "\xfe\xff\xff\xff\xff\xff\xff\xff\x05\x00\x00\x00"s);
}

TEST_F(PrimitiveTest, NeverTimes) {
  EXPECT_EQ(NeverFutureTime()->Unix(), kMax);
  // Never past is one above the lowest int64, which makes it the exact negative of never future.
  // The lowest value itself is an ordinary date, as checked below.
  EXPECT_EQ(NeverPastTime()->Unix(), kMin + 1);
  EXPECT_EQ(NeverFutureTime()->zone(), timex_::Zone::Local());
  EXPECT_TRUE(IsNeverFuture(*NeverFutureTime()));
  EXPECT_TRUE(IsNeverPast(*NeverPastTime()));
  // By instant, whatever the zone; one second off or a nanosecond in is a
  // date.
  EXPECT_TRUE(IsNeverFuture(NeverFutureTime()->UTC()));
  EXPECT_TRUE(IsNeverPast(NeverPastTime()->UTC()));
  EXPECT_FALSE(IsNeverPast(timex_::Time::FromUnix(kMin)));
  EXPECT_FALSE(IsNeverFuture(timex_::Time::FromUnix(kMax, 1, timex_::Zone::Local())));
  EXPECT_FALSE(IsNeverTime(timex_::Time::FromUnix(kMax - 1)));
  EXPECT_FALSE(IsNeverFuture(*NeverPastTime()));
  // Decoding the never primitives gives the never instants again.
  EXPECT_TRUE(IsNeverFuture(*bytes2time(NeverFuturePrimitive().value())));
  EXPECT_TRUE(IsNeverPast(*bytes2time(NeverPastPrimitive().value())));

  // Durations count from the start of year 0.
  EXPECT_EQ(DurationToTime(0).Unix(), -62167219200);
  // -62167219200 is 719528 days of 86400 seconds before 1970, and a duration is added to that.
  EXPECT_EQ(DurationToTime(7200).Unix(), -62167219200 + 7200);
}

TEST_F(PrimitiveTest, ByteCodecs) {
  // Read low byte first, 00 ca 9a 3b is 0x3b9aca00, a full billion nanoseconds, which carries into
  // the seconds: the result is 1 second and 0 nanoseconds. The bytes carry no zone, so the local
  // one is used.
  auto t = bytes2time("\x00\x00\x00\x00\x00\x00\x00\x00\x00\xca\x9a\x3b"s);  // 1e9 ns
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->Unix(), 1);
  EXPECT_EQ(t->Nanosecond(), 0u);
  EXPECT_EQ(t->zone(), timex_::Zone::Local());
  // Bytes after the twelfth are ignored; fewer than twelve fail.
  EXPECT_EQ(bytes2time(Time2Bytes(timex_::Time::FromUnix(9, 8)) + "zz")->Unix(), 9);
  auto short_time = bytes2time("\x01\x02"s);
  ASSERT_FALSE(short_time.ok());
  EXPECT_EQ(short_time.error().Text(), "Failed to read bytes into time: '0102'");

  EXPECT_EQ(float2bytes(1.5), "\x00\x00\x00\x00\x00\x00\xf8\x3f"s);
  // Eight bytes are enough, and what follows them is ignored; with fewer, the error shows the
  // bytes in hex.
  EXPECT_EQ(*Bytes2Float(float2bytes(-0.25) + "x"), -0.25);
  auto short_float = Bytes2Float("\x01\x02\x03"s);
  ASSERT_FALSE(short_float.ok());
  EXPECT_EQ(short_float.error().Text(), "Failed to read bytes into float: '010203'");
  EXPECT_FALSE(Bytes2Float("").ok());
}

TEST_F(PrimitiveTest, Refs) {
  // Both the function type and the ref type count as refs, and the value is zigzag, so 02 means 1.
  EXPECT_EQ(RefV2(Prim("\x1c\x00"s, "\x02")), (RefResult{1, true}));
  EXPECT_EQ(RefV2(Prim("\x03\x07", "\x02")), (RefResult{0, false}));  // not exactly the ref type
  EXPECT_EQ(RefV2(Prim("\x03", Int2Bytes((int64_t{1} << 32) + 1))), (RefResult{(uint64_t{1} << 32) + 1, true}));
  EXPECT_EQ(RefV2(Prim("\x05", "\x02")), (RefResult{0, false}));
  // Bytes from a peer that hold no varint are not a ref.
  EXPECT_EQ(RefV2(Prim("\x03", "")), (RefResult{0, false}));
  // The top bit of 80 announces a further byte that never comes.
  EXPECT_EQ(RefV2(Prim("\x03", "\x80")), (RefResult{0, false}));

  // RefV1 keeps the chunk part alone: the 1 in the upper 32 bits is dropped and 7 is left.
  auto r1 = RefV1(Prim("\x03", Int2Bytes((int64_t{1} << 32) + 7)));
  EXPECT_TRUE(r1.ok);
  EXPECT_EQ(r1.ref, 7);
  EXPECT_FALSE(RefV1(Prim("\x07", "x")).ok);

  EXPECT_TRUE(IsNil(nullptr));
  EXPECT_TRUE(IsNil(&NilPrimitive()));
  EXPECT_FALSE(IsNil(&UnsetPrimitive()));
}

TEST_F(PrimitiveTest, Size) {
  Primitive arr = ArrayPrimitive({IntPrimitive(1), IntPrimitive(2)}, types::Int());
  EXPECT_EQ(Size(arr), 10);
  Primitive m = Prim("\x1a\x07\x05");
  (*m.mutable_map())["ab"] = IntPrimitive(300);  // 2 value bytes
  // The key ab adds 2 and the value adds 2: 300 is zigzag 600, the varint d8 04.
  EXPECT_EQ(Size(m), 12 + 2 + 2);
  EXPECT_EQ(Size(Prim("\x0d", "xyz")), 0);
  EXPECT_EQ(Size(StringPrimitive("hello")), 5);
}

// LabelV1 gives an empty label for some types that LabelV2 names, among them version, ip and
// range. A missing value reads as null for bool, int and string, while bytes that don't decode
// read as <invalid>. The resource type is split into two literals because \x would otherwise take
// the a of asset as a hex digit.
TEST_F(PrimitiveTest, Labels) {
  vindlux::llx::IP ip;
  ip.set_address("\x0a\x00\x00\x01"s);
  ip.set_has_prefix(true);
  ip.set_prefix_length(8);

  struct Case {
    Primitive p;
    std::string v2;
    std::string v1;
  } cases[] = {
      {Prim(""), "", ""},
      {UnsetPrimitive(), "", ""},
      {Prim("\x01", "raw"), "raw", "raw"},
      {NilPrimitive(), "null", "null"},
      {Prim("\x03", "\x02"), "<ref>", "<ref>"},
      {Prim("\x04", "\x07"), "true", "true"},
      {Prim("\x04"), "null", "null"},
      {IntPrimitive(-42), "-42", "-42"},
      {MaxIntPrimitive(), "Infinity", "Infinity"},
      {MinIntPrimitive(), "-Infinity", "-Infinity"},
      {Prim("\x05"), "null", "null"},
      {Prim("\x05", "\x80"), "<invalid>", "<invalid>"},
      {FloatPrimitive(1.5), "1.500000", "1.500000"},
      {FloatPrimitive(std::numeric_limits<double>::infinity()), "Infinity", "Infinity"},
      {FloatPrimitive(-std::numeric_limits<double>::infinity()), "-Infinity", "-Infinity"},
      {Prim("\x06", "\x01"), "<invalid>", "<invalid>"},
      {StringPrimitive(""), "null", "null"},
      {StringPrimitive("a\nb"), "\"a\nb\"", "\"a\nb\""},
      {RegexPrimitive("a.c"), "/a.c/", "/a.c/"},
      {NeverFuturePrimitive(), "<...>", "<...>"},
      {Prim("\x0a", "zz"), "<...>", "<...>"},
      {Prim("\x0b", "\x00\x4b"s), "75", "75"},
      {Prim("\x0c"), "", ""},
      {EmptyPrimitive(), "empty", ""},
      {Prim("\x0e", "1.2.3"), "1.2.3", ""},
      {Prim("\x0f", ip.SerializeAsString()), "10.0.0.1/8", ""},
      {Prim("\x0f", "\xff"), "<invalid>", ""},
      {Prim("\x19\x05"), "[]", "[]"},
      {ArrayPrimitive({IntPrimitive(1)}, types::Int()), "[..]", "[..]"},
      {Prim("\x1a\x07\x05"), "{}", "{}"},
      {Prim("\x1b"
            "asset",
            "id"),
       "", ""},
      {FunctionPrimitive(3), "", ""},
      {RangePrimitive(Range().AddLineRange(1, 3)), "1-3", ""},
      {Prim("\x42"), "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LabelV2(c.p), c.v2) << HexBytes(c.p.type());
    EXPECT_EQ(LabelV1(c.p), c.v1) << HexBytes(c.p.type());
  }
  Primitive m = Prim("\x1a\x07\x05");
  (*m.mutable_map())["a"] = IntPrimitive(1);
  EXPECT_EQ(LabelV2(m), "{..}");
}

// The text reads as if quoted first, with escaped line feeds and tabs then turned back into real
// ones. That second step can't tell where an escape came from: a, backslash, n, b is quoted as
// a\\nb, and its last backslash and n become a line feed.
TEST_F(PrimitiveTest, PrettyPrintString) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"line\nfeed\ttab", "\"line\nfeed\ttab\""},
      {"bell\a\x01\x7f", "\"bell\\a\\x01\\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},  // printable Unicode kept
      {"zw\xe2\x80\x8bsp", "\"zw\\u200bsp\""},                       // a format character
      {"bad\xff", "\"bad\\xff\""},                                   // not UTF-8
      {"nbsp\xc2\xa0", "\"nbsp\\u00a0\""},                           // only the ASCII space prints
      // A literal backslash before n reads as an escape once quoted, and is
      // turned into a line feed with the real ones.
      {"a\\nb", "\"a\\\nb\""},
  };
  for (const auto& c : cases) EXPECT_EQ(PrettyPrintString(c.in), c.out) << c.in;
}

TEST_F(PrimitiveTest, SharedRegexes) {
  std::string num, unit;
  EXPECT_TRUE(RE2::FullMatch("12h", DurationRegex(), &num, &unit));
  EXPECT_EQ(num, "12");
  EXPECT_EQ(unit, "h");
  // A partial match finds the pattern anywhere in the text, while the full match above must use up
  // all of it.
  EXPECT_TRUE(RE2::PartialMatch("snake_case", CamelcaseRegex()));
  EXPECT_TRUE(RE2::PartialMatch("1:2.3", EpochRegex()));
  EXPECT_FALSE(RE2::PartialMatch("2.3", EpochRegex()));
}

}  // namespace
}  // namespace llx
