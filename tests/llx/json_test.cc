/*
 * Pins down, byte for byte, the JSON text written for typed values, from single strings and floats
 * up to nested blocks. Most tests are tables: a row holds a type, a value and the wanted text, and
 * the loop sends the pair through Out, which hands JSON an error-free RawData. Infinities and NaN
 * are written as bare words, which strict JSON doesn't allow, so the parser check is kept to
 * strings and errors. The fixture sets the process time zone before a test body runs, and the
 * local-zone cases depend on it.
 */
#include "llx/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "llx/dereference.h"
#include "llx/json_encode.h"
#include "llx/primitive.h"
#include "llx/score.h"

namespace llx {
namespace {

using std::string_literals::operator""s;
using types::Type;

// The two ends of the int range stand for infinity: as an int, kMax is written Inf and kMin is
// written -Inf, while kMin + 1 is still printed as a number.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

Value Int(int64_t i) { return Value::Int(i); }
Value Text(std::string s) { return Value::Text(std::move(s)); }
// Pairs a value with its own type and an optional error. Block entries use this form, because a
// block's type doesn't say what its entries hold.
Value Data(Type t, Value v, multierr::Error e = {}) {
  return Value::Data(NewRawData(std::move(t), std::move(v), std::move(e)));
}
// The zone is given outright so that the expected text ends in Z, whatever local zone SetUp has
// set.
Value UTCAt(int64_t sec, int64_t nsec = 0) {
  return Value::Time(timex_::Time::FromUnix(sec, nsec, timex_::Zone::UTC()));
}

// With no bundle, block entries are named <unknown>, so a test that wants real names has to pass
// one.
std::string Out(const Type& t, const Value& v, const vindlux::llx::CodeBundle* bundle = nullptr) {
  return JSON(RawData{t, v, {}}, "", bundle);
}

bool Valid(const std::string& s) { return nlohmann::json::accept(s); }

class JSONTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // POSIX zone strings count westwards, so CET-1 is one hour ahead of UTC. Summer time ends on
    // the last Sunday of October, which leaves the November instant 1700000000 at +01:00. tzset
    // makes the C library take up the new value.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
};

TEST_F(JSONTest, StringEscapes) {
  struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"<a href=x>&</a>", R"("\u003ca href=x\u003e\u0026\u003c/a\u003e")"},
      {"line\nfeed\ttab\rcr\b\f", R"("line\nfeed\ttab\rcr\b\f")"},
      {"\x01\x1f\x7f"s, "\"\\u0001\\u001f\x7f\""},
      {"nul\0"s, R"("nul\u0000")"},
      {"sep\u2028par\u2029", R"("sep\u2028par\u2029")"},
      {"ünïcödé €𝄞", "\"ünïcödé €𝄞\""},
      {"bad\xff\xfe", R"("bad\ufffd\ufffd")"},
      {"cut \xe2\x82", R"("cut \ufffd\ufffd")"},
      {"overlong \xc0\xaf", R"("overlong \ufffd\ufffd")"},
      {"surrogate \xed\xa0\x80", R"("surrogate \ufffd\ufffd\ufffd")"},
      {"\xef\xbf\xbd kept", "\"\xef\xbf\xbd kept\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JSONString(c.in), c.want) << c.in;
    // Parses the expected text, so a mistake in the table shows up even when the writer makes the
    // same one.
    EXPECT_TRUE(Valid(c.want));
  }
}

// Digits are the shortest that read back as the same double, which is why 0.1 + 0.2 needs
// seventeen. Exponent form starts at 1e6 and below 1e-4, with at least two exponent digits: 123456
// stays plain, 1234567 becomes 1.234567e+06. Negative zero keeps its sign.
TEST_F(JSONTest, FloatForms) {
  struct {
    double in;
    const char* want;
  } cases[] = {
      {0.5, "0.5"},
      {0, "0"},
      {-0.0, "-0"},
      {100, "100"},
      {123456, "123456"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1.5e-7, "1.5e-07"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {0.1 + 0.2, "0.30000000000000004"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {INFINITY, "Inf"},
      {-INFINITY, "-Inf"},
      {NAN, "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatGeneralText(c.in), c.want) << c.in;
}

// A type and the value beneath it need not match: an int type over a float truncates 3.9 to 3 and
// takes 1e300 to the top of the range, hence Inf. Score bytes 00 4b are 0x4b = 75, range bytes are
// written as base64, and an IP loses its prefix length. String literals with a zero byte carry the
// s suffix, since a plain one would end at that byte.
TEST_F(JSONTest, Scalars) {
  auto cvss = scoreString("CVSS:3.1/AV:N/AC:L/PR:N/UI:N/S:U/C:H/I:H/A:H");
  // The table below dereferences cvss, so a failed parse has to stop the test here.
  ASSERT_TRUE(cvss.ok());
  struct {
    const char* name;
    Type type;
    Value value;
    std::string want;
  } cases[] = {
      {"int", types::Int(), Int(42), "42"},
      {"int max", types::Int(), Int(kMax), "Inf"},
      {"int min", types::Int(), Int(kMin), "-Inf"},
      {"int min + 1", types::Int(), Int(kMin + 1), "-9223372036854775807"},
      {"int read from JSON as a float", types::Int(), Value::Float(3.9), "3"},
      {"int read from JSON beyond the range", types::Int(), Value::Float(1e300), "Inf"},
      {"float", types::Float(), Value::Float(0.5), "0.5"},
      {"float 1e6", types::Float(), Value::Float(1e6), "1e+06"},
      {"float inf", types::Float(), Value::Float(INFINITY), "Inf"},
      {"float -inf", types::Float(), Value::Float(-INFINITY), "-Inf"},
      {"float NaN", types::Float(), Value::Float(NAN), "NaN"},
      {"bool", types::Bool(), Value::Bool(true), "true"},
      {"bool without value", types::Bool(), Value(), "null"},
      {"null", types::Nil(), Int(1), "null"},
      {"string", types::String(), Text("a<b>\"c\"\n"), R"("a\u003cb\u003e\"c\"\n")"},
      {"regex", types::Regex(), Text("a.c"), R"("/a.c/")"},
      {"regex with quote", types::Regex(), Text("\"x\""), R"("/\"x\"/")"},
      {"ref", types::Ref(), Value::Uint((uint64_t{1} << 32) | 1), R"("ref:4294967297")"},
      {"ref as chunk alone", types::Ref(), Value::Int32(7), R"("ref:7")"},
      {"score", types::Score(), Value::Bytes("\x00\x4b"s), "75"},
      {"cvss score", types::Score(), Value::Bytes(*cvss), "9.80 (CVSSv3)"},
      {"version", types::Version(), Text("1.2.3"), R"("1.2.3")"},
      {"ip", types::IP(), Value::IP(ParseIP("10.0.0.1/8")), R"("10.0.0.1")"},
      {"ip without address", types::IP(), Value::IP(RawIP()), R"("")"},
      {"range", types::Range(), Value::Bytes("\x01\x02"s), R"("AQI=")"},
      {"function", Type("\x1c\x00"s), Value::Uint(5), "5"},
      {"empty", types::Empty(), Value(), "null"},
      {"resource", types::Resource("panos"), Value::Resource(std::make_shared<MockResource>("panos", "")),
       R"("panos")"},
      {"resource with id", types::Resource("panos"), Value::Resource(std::make_shared<MockResource>("panos", "fw<1>")),
       R"("panos id = fw\u003c1\u003e")"},
      {"any", types::Any(), Data(types::Int(), Int(3)), R"({"type":"\u0005","value":3})"},
      {"any list", types::Any(), Value::List({Int(1), Text("x")}), R"([1,"x"])"},
  };
  for (const auto& c : cases) EXPECT_EQ(Out(c.type, c.value), c.want) << c.name;
}

// Never past lies far before 1970, so it must be told apart before the duration rule applies.
// Other instants up to and including the epoch are durations counted from the start of year 0, so
// the epoch itself reads as 719528 days. Later ones are dates in their own zone, and fail from
// year 10000 on, which starts at 253402300800.
TEST_F(JSONTest, Times) {
  const timex_::ZonePtr plus2 = timex_::Zone::Fixed("EET", 2 * 3600);
  struct {
    const char* name;
    Value value;
    std::string want;
  } cases[] = {
      {"never future", Value::Time(NeverFutureTime()), R"("Never")"},
      {"never past", Value::Time(NeverPastTime()), R"("Never")"},
      {"one second after the epoch", UTCAt(1), R"("1970-01-01T00:00:01Z")"},
      {"fraction", UTCAt(1, 500000000), R"("1970-01-01T00:00:01.5Z")"},
      {"nanoseconds", UTCAt(1700000000, 123456789), R"("2023-11-14T22:13:20.123456789Z")"},
      {"own zone kept", Value::Time(timex_::Time::FromUnix(1700000000, 0, plus2)), R"("2023-11-15T00:13:20+02:00")"},
      {"local zone", Value::Time(timex_::Time::FromUnix(1700000000, 0, timex_::Zone::Local())),
       R"("2023-11-14T23:13:20+01:00")"},
      {"duration of two hours", Value::Time(DurationToTime(7200)), R"("2 hours")"},
      {"duration", Value::Time(DurationToTime(90061)), R"("1 days 1 hours 1 minutes 1 seconds")"},
      {"zero-length duration", Value::Time(DurationToTime(0)), R"("0 seconds")"},
      {"the epoch itself", UTCAt(0), R"("719528 days")"},
      {"a day before 1970", UTCAt(-86400), R"("719527 days")"},
      {"no instant", Value::Time(TimePtr()), "null"},
      // Only the never instant itself is never.
      {"the second before never, in UTC", UTCAt(kNeverFutureUnix - 1),
       R"({"error":"Time.MarshalJSON: year outside of range [0,9999]"})"},
      {"year 10000", UTCAt(253402300800), R"({"error":"Time.MarshalJSON: year outside of range [0,9999]"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(Out(types::Time(), c.value), c.want) << c.name;
}

// A never time read back in another zone is the same never time, as the
// builtins take it: every written form gives what the sentinel gives, and
// in JSON that is "Never" wherever the time sits. A second either side is
// a date like any other, and keeps the text (or the failure) of one.
TEST_F(JSONTest, NeverTimesInEveryZone) {
  // Blocks written without a bundle use this as the key. It goes through JSONString because the
  // angle brackets are escaped in the output.
  const std::string unknown = JSONString("<unknown>");
  const std::string year_error = R"({"error":"Time.MarshalJSON: year outside of range [0,9999]"})";
  auto map_of = [](const Value& t) { return Value::Map(ValueMap({{"expires", t}})); };
  auto block_of = [](const Value& t) {
    return NewRawData(types::Block(), Value::Map(ValueMap({{"a", Data(types::Time(), t)}})));
  };
  // A failed dereference is turned into text that matches no expected shape, so it shows as an
  // ordinary mismatch with its reason.
  auto dereferenced = [](const RawDataPtr& v) {
    auto r = Dereference(v, "code", nullptr);
    return r.ok() ? JSON(**r, "code", nullptr) : "fails: " + r.error().Text();
  };
  // `shape` is the text with % where the time is written. A time under the
  // type time is written by the time rule, so a duration keeps its text; in
  // a dict or as any it is a date, and one that no year holds fails.
  const struct {
    const char* name;
    bool under_time;
    std::function<std::string(const Value&)> write;
    std::string shape;
  } forms[] = {
      {"time", true, [](const Value& t) { return Out(types::Time(), t); }, "%"},
      {"array of times", true, [](const Value& t) { return Out(types::Array(types::Time()), Value::List({t})); },
       "[%]"},
      {"map of times", true, [&](const Value& t) { return Out(types::Map(types::String(), types::Time()), map_of(t)); },
       R"({"expires":%})"},
      {"block", true, [&](const Value& t) { return JSON(*block_of(t), "code", nullptr); }, "{" + unknown + ":%}"},
      {"dict", false, [](const Value& t) { return Out(types::Dict(), t); }, "%"},
      {"dict holding a map", false, [&](const Value& t) { return Out(types::Dict(), map_of(t)); }, R"({"expires":%})"},
      {"dict holding a list in a map", false,
       [&](const Value& t) {
         return Out(types::Dict(), map_of(Value::List({Int(1), t})));
       },
       R"({"expires":[1,%]})"},
      {"any", false, [](const Value& t) { return Out(types::Any(), t); }, "%"},
      {"any holding an int map", false,
       [](const Value& t) {
         return Out(types::Any(), Value::IntMap(IntValueMap({{7, t}})));
       },
       R"({"7":%})"},
      {"array of any", false, [](const Value& t) { return Out(types::Array(types::Any()), Value::List({t})); }, "[%]"},
      {"map of any", false, [&](const Value& t) { return Out(types::Map(types::String(), types::Any()), map_of(t)); },
       R"({"expires":%})"},
      {"dereferenced time", true, [&](const Value& t) { return dereferenced(NewRawData(types::Time(), t)); }, "%"},
      {"dereferenced array of times", true,
       [&](const Value& t) { return dereferenced(NewRawData(types::Array(types::Time()), Value::List({t}))); }, "[%]"},
      // Its values become a map of any.
      {"dereferenced block", false, [&](const Value& t) { return dereferenced(block_of(t)); }, "{" + unknown + ":%}"},
      {"dereferenced dict", false, [&](const Value& t) { return dereferenced(NewRawData(types::Dict(), map_of(t))); },
       R"({"expires":%})"},
  };
  // Takes the shape by value because replace edits it in place. A shape needs a %, since replace
  // throws on the position find gives when there is none; [%] with "Never" gives ["Never"].
  auto fill = [](std::string shape, const std::string& time) { return shape.replace(shape.find('%'), 1, time); };
  // What a time one second either side of never writes under the type time:
  // the far future has no year, the far past is a (strange) duration.
  const struct {
    const char* name;
    int64_t unix;
    // kNeverPastUnix - 1 is -2^63. The start of year 0 is a whole number of days from the epoch,
    // so the part of a day is 2^63 mod 86400 = 55808 seconds: 15 hours, 30 minutes and 8 seconds,
    // all negative. The day count doesn't appear in the text. For the far future this field holds
    // the year error, which marks it as having no duration text.
    std::string as_time;
  } neighbours[] = {
      {"a second before never future", kNeverFutureUnix - 1, year_error},
      {"a second before never past", kNeverPastUnix - 1, R"("-15 hours -30 minutes -8 seconds")"},
      {"a second after never past", kNeverPastUnix + 1, R"("-15 hours -30 minutes -6 seconds")"},
  };
  const struct {
    const char* name;
    timex_::ZonePtr zone;
  } zones[] = {
      {"local", timex_::Zone::Local()},
      {"UTC", timex_::Zone::UTC()},
      {"-5h", timex_::Zone::Fixed("", -5 * 3600)},
  };
  for (const auto& z : zones) {
    for (const TimePtr& sentinel : {NeverFutureTime(), NeverPastTime()}) {
      const Value never = Value::Time(sentinel);
      const Value t = Value::Time(sentinel->In(z.zone));
      const std::string name = std::string(z.name) + (IsNeverFuture(*sentinel) ? " never future" : " never past");
      // Makes sure the conversion took effect; otherwise the checks below would only repeat the
      // sentinel in the zone it was made with.
      ASSERT_EQ(t.if_time()->zone(), z.zone) << name;
      for (const auto& f : forms) {
        EXPECT_EQ(f.write(t), fill(f.shape, R"("Never")")) << name << ", " << f.name;
      }
      // The literal and string writers outside JSON must agree too. Two of these checks compare
      // with the untouched sentinel, so they hold whatever text those writers choose.
      EXPECT_EQ(ValueLiteral(t), ValueLiteral(never)) << name;
      EXPECT_EQ(StringifyValue(t, types::Time()), "Never") << name;
      EXPECT_EQ(StringifyValue(Value::List({t}), types::Any()), StringifyValue(Value::List({never}), types::Any()))
          << name;
    }
    for (const auto& n : neighbours) {
      const Value t = Value::Time(timex_::Time::FromUnix(n.unix, 0, z.zone));
      for (const auto& f : forms) {
        // A failure replaces the whole output, so the shape is filled only when a time text
        // exists. For the second before never past, the array of times wants the negative duration
        // inside [ ], while any wants the bare error object.
        const std::string want = f.under_time && n.as_time != year_error ? fill(f.shape, n.as_time) : year_error;
        EXPECT_EQ(f.write(t), want) << z.name << " " << n.name << ", " << f.name;
      }
    }
  }
}

// String keys sort by byte, so B (0x42) comes before a (0x61). Int maps sort by number, 9 before
// 10, even when the wire form gives the keys as strings, and the key x, which is no number,
// follows them. A dict keeps keys that start with an underscore, unlike a block.
TEST_F(JSONTest, Collections) {
  const Type int_map = types::Map(types::Int(), types::String());
  struct {
    const char* name;
    Type type;
    Value value;
    std::string want;
  } cases[] = {
      {"array", types::Array(types::Int()), Value::List({Int(1), Int(kMax), Value()}), "[1,Inf,null]"},
      {"empty array", types::Array(types::Int()), Value::List(ValueList{}), "[]"},
      {"array of times", types::Array(types::Time()), Value::List({UTCAt(1), Value::Time(NeverFutureTime())}),
       R"(["1970-01-01T00:00:01Z","Never"])"},
      {"nested arrays", types::Array(types::Array(types::String())), Value::List({Value::List({Text("a")})}),
       R"([["a"]])"},
      {"string map sorted by bytes", types::Map(types::String(), types::Int()),
       Value::Map(ValueMap({{"b", Int(2)}, {"a", Int(1)}, {"B", Int(0)}, {"\xc3\xa9", Int(3)}})),
       "{\"B\":0,\"a\":1,\"b\":2,\"\xc3\xa9\":3}"},
      {"empty map", types::Map(types::String(), types::Int()), Value::Map(ValueMap()), "{}"},
      {"int map in numeric order", int_map,
       Value::IntMap(IntValueMap({{10, Text("ten")}, {9, Text("nine")}, {-1, Text("minus")}})),
       R"({"-1":"minus","9":"nine","10":"ten"})"},
      {"int map as the wire decodes it", int_map,
       Value::Map(ValueMap({{"10", Text("ten")}, {"9", Text("nine")}, {"-1", Text("minus")}, {"x", Text("?")}})),
       R"({"-1":"minus","9":"nine","10":"ten","x":"?"})"},
      {"dict", types::Dict(),
       Value::Map(ValueMap({{"b", Value::List({Value::Bool(true), Value(), Value::Float(1e6), Text("x")})},
                            {"_a", Int(1)},
                            {"c", Int(kMax)},
                            {"d", Value()}})),
       R"({"_a":1,"b":[true,null,1e+06,"x"],"c":Inf,"d":null})"},
      {"dict float", types::Dict(), Value::Float(-INFINITY), "-Inf"},
      {"dict time", types::Dict(), UTCAt(1), R"("1970-01-01T00:00:01Z")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Out(c.type, c.value), c.want) << c.name;
}

// A failure gives a single error object in place of the whole value: the list whose second time
// falls in year 10000 shows nothing of its first. Raw bytes build the incomplete or unusual types,
// such as \x1a\x04\x05, a map from bool to int. The score row passes the base64 text of the bytes
// 00 4b, which is refused, not decoded.
TEST_F(JSONTest, Failures) {
  struct {
    const char* name;
    Type type;
    Value value;
    std::string want;
  } cases[] = {
      {"empty type", Type(), Int(1), R"({"error":"type information is missing"})"},
      {"empty type without value", Type(), Value(), R"({"error":"type information is missing"})"},
      {"array without element type", Type("\x19"), Value::List({Int(1)}), R"({"error":"type information is missing"})"},
      {"map with bool keys", Type("\x1a\x04\x05"), Value::Map(ValueMap({{"true", Int(1)}})),
       R"({"error":"unable to marshal map, its type is not supported: map[bool]int, raw: map[string]any{\"true\":1}"})"},
      {"map without key byte", Type("\x1a"), Value::Map(ValueMap()),
       R"({"error":"unable to marshal map, its type is not supported: )" + Type("\x1a").SafeLabel() +
           R"(, raw: map[string]any{}"})"},
      {"bool holding text", types::Bool(), Text("x"), R"({"error":"could not convert string to bool"})"},
      {"score holding text", types::Score(), Text("AEs="), R"({"error":"could not convert string to score"})"},
      {"float NaN under any", types::Any(), Value::Float(NAN), R"({"error":"json: unsupported value: NaN"})"},
      {"failure inside a list", types::Array(types::Time()), Value::List({UTCAt(1), UTCAt(253402300800)}),
       R"({"error":"Time.MarshalJSON: year outside of range [0,9999]"})"},
  };
  for (const auto& c : cases) {
    const std::string got = Out(c.type, c.value);
    EXPECT_EQ(got, c.want) << c.name;
    // Error texts carry quotes of their own, as in the raw map dump, and must be escaped to stay
    // parseable.
    EXPECT_TRUE(Valid(got)) << c.name;
  }
}

TEST_F(JSONTest, Blocks) {
  // Entries are given out of order and with two underscored keys, to show that the output is
  // sorted by key and leaves those two out.
  const Value block = Value::Map(ValueMap({
      {"b", Data(types::Int(), Int(2))},
      {"_", Data(types::Int(), Int(0))},
      {"__t", Data(types::Bool(), Value::Bool(true))},
      {"a", Data(types::String(), Text("x"))},
  }));
  // Each name is looked up on its own, so without a bundle both entries are called <unknown> and
  // the object repeats a key.
  EXPECT_EQ(Out(types::Block(), block), R"({"\u003cunknown\u003e":"x","\u003cunknown\u003e":2})");

  // A bundle that has no labels message differs from no bundle: the entry's key is used as its
  // name.
  vindlux::llx::CodeBundle without_labels;
  EXPECT_EQ(Out(types::Block(), block, &without_labels), R"({"a":"x","b":2})");

  // Calling mutable_labels creates the labels message, so names now come from it instead of
  // falling back to the key.
  vindlux::llx::CodeBundle bundle;
  (*bundle.mutable_labels()->mutable_labels())["a"] = "name";
  (*bundle.mutable_labels()->mutable_labels())["b"] = "";
  EXPECT_EQ(Out(types::Block(), block, &bundle), R"({"name":"x","\u003cunknown\u003e":2})");

  // Errors print as text, even beside a value; they stay valid JSON.
  const Value with_errors = Value::Map(ValueMap({
      {"a", Data(types::Int(), Int(1), multierr::New("boom"))},
      {"b", Data(types::String(), Value(), multierr::New("line 1\n\t\"quoted\" <x>"))},
      {"c", Value()},
  }));
  const std::string got = Out(types::Block(), with_errors, &without_labels);
  EXPECT_EQ(got, R"({"a":"Error: boom","b":"Error: line 1\n\t\"quoted\" \u003cx\u003e","c":null})");
  EXPECT_TRUE(Valid(got));

  // A nested block takes the entry's key as code id; labels come from the
  // same bundle.
  (*bundle.mutable_labels()->mutable_labels())["inner"] = "inner label";
  const Value outer = Value::Map(ValueMap({
      {"a", Data(types::Block(), Value::Map(ValueMap({{"inner", Data(types::Bool(), Value::Bool(false))}})))},
  }));
  EXPECT_EQ(Out(types::Block(), outer, &bundle), R"({"name":{"inner label":false}})");

  // Array of blocks.
  EXPECT_EQ(Out(types::Array(types::Block()), Value::List({block}), &without_labels), R"([{"a":"x","b":2}])");
}

TEST_F(JSONTest, JSONAndField) {
  const multierr::Error e = multierr::New("it \"broke\"\n");
  EXPECT_EQ(JSON(RawData{types::Int(), Value(), e}, "", nullptr), R"({"error":"it \"broke\"\n"})");
  // With a value, the error is not shown.
  EXPECT_EQ(JSON(RawData{types::Int(), Int(3), e}, "", nullptr), "3");

  vindlux::llx::CodeBundle bundle;
  (*bundle.mutable_labels()->mutable_labels())["abc"] = "asset.name";
  // JSONfield writes a name, a colon and the value without braces, so the result is a fragment to
  // be placed inside an object. The id abc is looked up in the bundle's labels to get the name.
  EXPECT_EQ(JSONfield(RawData{types::Int(), Int(3), {}}, "abc", &bundle), R"("asset.name":3)");
  EXPECT_EQ(JSONfield(RawData{types::Int(), Value(), e}, "abc", nullptr),
            R"("\u003cunknown\u003e":{"error":"it \"broke\"\n"})");
  vindlux::llx::CodeBundle without_labels;
  EXPECT_EQ(JSONfield(RawData{types::Int(), Int(1), {}}, "x<y", &without_labels), R"("x\u003cy":1)");

  EXPECT_EQ(JSONerror(multierr::New("bad\xff")), R"({"error":"bad\ufffd"})");
}

TEST_F(JSONTest, DeepValuesFail) {
  Value v = Int(1);
  Type t = types::Int();
  // Type and value are wrapped together, so they match at each level and nothing but the depth can
  // fail.
  for (int i = 0; i < 200; i++) {
    v = Value::List({v});
    t = types::Array(t);
  }
  EXPECT_EQ(Out(t, v), R"({"error":"value nesting is deeper than 100 levels"})");
}

}  // namespace
}  // namespace llx
