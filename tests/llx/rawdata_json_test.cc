/*
 * Pins the JSON form of RawData in both directions. Marshalling gives a type with a value or, when
 * an error is set, the error text alone, and the tests compare exact strings because member order
 * and escapes are part of the form. Reading is checked for round trips, for number conversion, for
 * documents that fall back to the error form, and for documents that are rejected and must leave
 * the receiver as it was. The fixture sets the local time zone before a test runs and holds the
 * shared reading helper.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "llx/primitive.h"
#include "llx/rawdata.h"
#include "utils/base64/base64.h"

namespace llx {
namespace {

using std::string_literals::operator""s;
using types::Type;

Value Int(int64_t i) { return Value::Int(i); }
Value Text(std::string s) { return Value::Text(std::move(s)); }
// Packs type, value and error into one nested value, which is what the members of a block hold.
// Leaving e out means no error.
Value Data(Type t, Value v, multierr::Error e = {}) {
  return Value::Data(NewRawData(std::move(t), std::move(v), std::move(e)));
}
// The zone is given explicitly because the fixture's local zone is not UTC, and a time inside a
// list prints its zone, as the "Z" in the expected text shows.
Value UTCAt(int64_t sec, int64_t nsec = 0) {
  return Value::Time(timex_::Time::FromUnix(sec, nsec, timex_::Zone::UTC()));
}

class RawDataJSONTest : public ::testing::Test {
 protected:
  // Sets a local zone that differs from UTC and has summer time, so results do not depend on the
  // machine and a mix-up of local time and UTC can show. tzset makes the C library take up the new
  // TZ. The setting stays in the process after the test.
  void SetUp() override {
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }

  // Uses EXPECT because ASSERT macros return without a value and so need a void function. After a
  // failure the caller therefore goes on with whatever d holds. The view may point into a
  // temporary, which lives until the calling expression ends.
  static RawData Read(std::string_view json) {
    RawData d;
    auto err = d.UnmarshalJSON(json);
    EXPECT_FALSE(err) << json << ": " << err.Text();
    return d;
  }
};

// At the top level the type picks the form; inside a list a value uses its own. A time is whole
// Unix seconds outside but a date string with its fraction inside, and an IP is base64 of its
// message outside but a bare address without the prefix length inside. Members of a block keep the
// full form, with their own type or error.
TEST_F(RawDataJSONTest, Marshal) {
  const RawIP ip = ParseIP("192.168.0.1/24");
  // The expected base64 comes from the IP's own Marshal, so this case checks how the bytes are
  // wrapped, not the bytes themselves.
  const std::string ip_b64 = base64::StdEncoding(*ip.Marshal());
  struct {
    const char* name;
    Type type;
    Value value;
    multierr::Error error;
    std::string want;
  } cases[] = {
      {"bool", types::Bool(), Value::Bool(true), {}, R"({"type":"\u0004","value":true})"},
      {"int", types::Int(), Int(-5), {}, R"({"type":"\u0005","value":-5})"},
      {"int max",
       types::Int(),
       Int(std::numeric_limits<int64_t>::max()),
       {},
       R"({"type":"\u0005","value":9223372036854775807})"},
      {"unset without value", types::Unset(), Value(), {}, R"({"type":"\\u0000","value":null})"},
      {"float", types::Float(), Value::Float(1.5), {}, R"({"type":"\u0006","value":1.5})"},
      {"float without exponent",
       types::Float(),
       Value::Float(1e21),
       {},
       R"({"type":"\u0006","value":1000000000000000000000})"},
      {"string", types::String(), Text("<a&b>"), {}, R"({"type":"\u0007","value":"\u003ca\u0026b\u003e"})"},
      {"regex", types::Regex(), Text("a+"), {}, R"({"type":"\b","value":"a+"})"},
      {"time drops nanoseconds", types::Time(), UTCAt(1, 500000000), {}, R"({"type":"\t","value":1})"},
      {"never future",
       types::Time(),
       Value::Time(NeverFutureTime()),
       {},
       R"({"type":"\t","value":9223372036854775807})"},
      {"time before 1970", types::Time(), UTCAt(-3), {}, R"({"type":"\t","value":-3})"},
      {"times inside a list",
       types::Array(types::Time()),
       Value::List({UTCAt(1, 250000000)}),
       {},
       R"({"type":"\u0019\t","value":["1970-01-01T00:00:01.25Z"]})"},
      {"ip", types::IP(), Value::IP(ip), {}, R"({"type":"\u000f","value":")" + ip_b64 + R"("})"},
      {"ip inside a list",
       types::Array(types::IP()),
       Value::List({Value::IP(ip)}),
       {},
       R"({"type":"\u0019\u000f","value":["192.168.0.1"]})"},
      {"score", types::Score(), Value::Bytes("\x00\x4b"s), {}, R"({"type":"\u000b","value":"AEs="})"},
      {"ref", types::Ref(), Value::Uint(uint64_t{1} << 32 | 2), {}, R"({"type":"\u0003","value":4294967298})"},
      {"string map",
       types::Map(types::String(), types::Int()),
       Value::Map(ValueMap({{"b", Int(2)}, {"a", Int(1)}})),
       {},
       R"({"type":"\u001a\u0007\u0005","value":{"a":1,"b":2}})"},
      {"int map",
       types::Map(types::Int(), types::Int()),
       Value::IntMap(IntValueMap({{10, Int(1)}, {-1, Int(2)}})),
       {},
       R"({"type":"\u001a\u0005\u0005","value":{"-1":2,"10":1}})"},
      {"block",
       types::Block(),
       Value::Map(
           ValueMap({{"a", Data(types::Int(), Int(1))}, {"b", Data(types::Int(), Int(2), multierr::New("bad"))}})),
       {},
       R"({"type":"\f","value":{"a":{"type":"\u0005","value":1},"b":{"error":"bad"}}})"},
      {"resource",
       types::Resource("panos"),
       Value::Resource(std::make_shared<MockResource>("panos", "1")),
       {},
       R"({"type":"\u001bpanos","value":{"Name":"panos","ID":"1"}})"},
      {"error wins", types::Bool(), Value::Bool(true), multierr::New("it \"failed\""), R"({"error":"it \"failed\""})"},
  };
  for (const auto& c : cases) {
    auto got = RawData{c.type, c.value, c.error}.MarshalJSON();
    // Has to stop the test here, as the next lines dereference the result.
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.name;
    // A second opinion from another parser: the expected strings are written by hand and could
    // themselves be invalid JSON.
    EXPECT_TRUE(nlohmann::json::accept(*got)) << c.name;
  }
}

// JSON has no NaN or infinity, so those floats must give an error. 253402300800 is the first
// second of the year 10000, one past what the date form holds. The time from NeverFutureTime fails
// in a list for the same reason, although at the top level it marshals as a plain number.
TEST_F(RawDataJSONTest, MarshalFailures) {
  struct {
    const char* name;
    Type type;
    Value value;
    std::string want;
  } cases[] = {
      {"NaN", types::Float(), Value::Float(NAN), "json: unsupported value: NaN"},
      {"infinity", types::Float(), Value::Float(INFINITY), "json: unsupported value: +Inf"},
      {"time in a list beyond year 9999", types::Array(types::Time()), Value::List({UTCAt(253402300800)}),
       "Time.MarshalJSON: year outside of range [0,9999]"},
      // A value's own form holds dates only; "Never" is for people.
      {"never time in a list", types::Array(types::Time()), Value::List({Value::Time(NeverFutureTime())}),
       "Time.MarshalJSON: year outside of range [0,9999]"},
      {"ip of a bad length in a list", types::Array(types::IP()), Value::List({Value::IP(RawIP("abc", false, 0))}), ""},
  };
  for (const auto& c : cases) {
    auto got = RawData{c.type, c.value, {}}.MarshalJSON();
    ASSERT_FALSE(got.ok()) << c.name;
    // An empty want means that just the failure counts and its text is left open.
    if (!c.want.empty()) {
      EXPECT_EQ(got.error().Text(), c.want) << c.name;
    }
  }
}

// Values are compared through their JSON: what was read is marshalled again and must give the same
// bytes. The type and the absence of an error are checked directly, because a lost type would
// otherwise show up only as a text difference.
TEST_F(RawDataJSONTest, RoundTrips) {
  const RawIP ip = ParseIP("2001:db8::1/48");
  struct {
    const char* name;
    Type type;
    Value value;
  } cases[] = {
      {"bool", types::Bool(), Value::Bool(false)},
      {"int", types::Int(), Int(-42)},
      {"int max", types::Int(), Int(std::numeric_limits<int64_t>::max())},
      {"int min", types::Int(), Int(std::numeric_limits<int64_t>::min())},
      {"float", types::Float(), Value::Float(0.1)},
      {"string", types::String(), Text("x\n<y>\u2028")},
      {"no value", types::String(), Value()},
      {"dict", types::Dict(), Value::Map(ValueMap({{"a", Value::List({Value::Bool(true), Value(), Text("s")})}}))},
  };
  for (const auto& c : cases) {
    auto json = RawData{c.type, c.value, {}}.MarshalJSON();
    ASSERT_TRUE(json.ok()) << c.name;
    RawData back = Read(*json);
    EXPECT_EQ(back.Type, c.type) << c.name;
    EXPECT_FALSE(back.Error) << c.name;
    auto again = back.MarshalJSON();
    ASSERT_TRUE(again.ok()) << c.name;
    EXPECT_EQ(*again, *json) << c.name;
  }

  // Time: seconds only, back in the local zone.
  RawData t = Read(*RawData{types::Time(), UTCAt(1, 500000000), {}}.MarshalJSON());
  // The pointer is checked before use, as if_time gives null when the value is not a time.
  ASSERT_NE(t.value.if_time(), nullptr);
  EXPECT_EQ(t.value.if_time()->Unix(), 1);
  // The half second given to UTCAt is gone, because the top-level form has no place for it.
  EXPECT_EQ(t.value.if_time()->Nanosecond(), 0u);
  EXPECT_EQ(t.value.if_time()->zone(), timex_::Zone::Local());

  RawData never = Read(*RawData{types::Time(), Value::Time(NeverFutureTime()), {}}.MarshalJSON());
  // The largest int64 stands for this time in JSON and must lead back to it, not to an ordinary
  // time with that many seconds.
  EXPECT_EQ(never.value.time_ptr(), NeverFutureTime());

  RawData back_ip = Read(*RawData{types::IP(), Value::IP(ip), {}}.MarshalJSON());
  ASSERT_NE(back_ip.value.if_ip(), nullptr);
  // The top-level form carries the prefix length, so /48 survives; the list form of an address
  // would have dropped it.
  EXPECT_EQ(back_ip.value.if_ip()->String(), "2001:db8::1/48");

  // Numbers inside lists stay floats.
  RawData list = Read(*RawData{types::Array(types::Int()), Value::List({Int(1), Int(2)}), {}}.MarshalJSON());
  ASSERT_NE(list.value.if_list(), nullptr);
  ASSERT_EQ(list.value.if_list()->size(), 2u);
  // The type says a list of ints, but the conversion to int applies to a top-level value and does
  // not reach into the elements.
  EXPECT_EQ(*(*list.value.if_list())[1].if_float(), 2.0);

  // An error travels as its text.
  RawData err = Read(*RawData{types::Int(), Int(1), multierr::New("boom")}.MarshalJSON());
  // The int type and the value 1 are lost on the way, since an error is written without them.
  EXPECT_TRUE(err.Type.NotSet());
  EXPECT_EQ(err.Error.Text(), "boom");
}

// Ints are cut toward zero, so -3.9 gives -3 and not -4. Numbers outside the int64 range end at
// its nearest limit. The range has to be settled before any cast, since converting an out-of-range
// double to an integer is undefined in C++.
TEST_F(RawDataJSONTest, UnmarshalNumbers) {
  struct {
    const char* json;
    int64_t want;
  } ints[] = {
      {R"({"type":"\u0005","value":3.9})", 3},
      {R"({"type":"\u0005","value":-3.9})", -3},
      {R"({"type":"\u0005","value":1e300})", std::numeric_limits<int64_t>::max()},
      {R"({"type":"\u0005","value":-1e300})", std::numeric_limits<int64_t>::min()},
      {R"({"type":"\u0005","value":18446744073709551615})", std::numeric_limits<int64_t>::max()},
  };
  for (const auto& c : ints) {
    RawData d = Read(c.json);
    ASSERT_NE(d.value.if_int(), nullptr) << c.json;
    EXPECT_EQ(*d.value.if_int(), c.want) << c.json;
  }

  // Times are limited in the same way, and the two limits are the never times: 1e300 seconds ends
  // at the future one, -1e300 at the past one.
  EXPECT_EQ(Read(R"({"type":"\t","value":1e300})").value.time_ptr(), NeverFutureTime());
  EXPECT_EQ(Read(R"({"type":"\t","value":-1e300})").value.time_ptr(), NeverPastTime());
  RawData at = Read(R"({"type":"\t","value":9007199254740992})");
  ASSERT_NE(at.value.if_time(), nullptr);
  // 2^53 is far beyond common dates but within int64, so it stays an ordinary time with its exact
  // count of seconds.
  EXPECT_EQ(at.value.if_time()->Unix(), 9007199254740992);
  EXPECT_EQ(Read(R"({"type":"\t","value":-2.5})").value.if_time()->Unix(), -2);
  // null is accepted for a time and gives no value, while true is rejected as not a number in the
  // failure table below.
  EXPECT_TRUE(Read(R"({"type":"\t","value":null})").value.is_none());

  // Other types keep what JSON gives.
  RawData f = Read(R"({"type":"\u0006","value":2})");
  ASSERT_NE(f.value.if_float(), nullptr);
  EXPECT_EQ(*f.value.if_float(), 2.0);
}

// Without a readable type the document is taken as an error, whether or not it has an error
// member.
TEST_F(RawDataJSONTest, UnmarshalErrorForms) {
  RawData empty = Read("{}");
  EXPECT_TRUE(empty.Type.NotSet());
  // The error is set although its text is empty, so callers must test the error itself and not the
  // length of its text.
  ASSERT_TRUE(empty.Error);
  EXPECT_EQ(empty.Error.Text(), "");

  RawData only_error = Read(R"({"error":"x failed","other":1})");
  EXPECT_TRUE(only_error.Type.NotSet());
  EXPECT_EQ(only_error.Error.Text(), "x failed");

  // A value without a type stays beside the error.
  RawData untyped = Read(R"({"value":3})");
  EXPECT_TRUE(untyped.Type.NotSet());
  EXPECT_TRUE(untyped.Error);
  // With no type to convert by, the number keeps the plain JSON form, a float.
  EXPECT_EQ(*untyped.value.if_float(), 3.0);

  // A type that cannot be read falls back to the error form.
  RawData bad_type = Read(R"({"type":5,"value":1,"error":"why"})");
  EXPECT_TRUE(bad_type.Type.NotSet());
  // Unlike the missing type above, an unreadable type also drops the value, even though 1 on its
  // own would have been readable.
  EXPECT_TRUE(bad_type.value.is_none());
  EXPECT_EQ(bad_type.Error.Text(), "why");

  // Unknown members are ignored.
  RawData extra = Read(R"({"type":"\u0004","value":true,"error":"ignored","x":[1]})");
  // With a readable type and value the error member is not used, so a document holding both comes
  // back without an error.
  EXPECT_FALSE(extra.Error);
  EXPECT_EQ(*extra.value.if_bool(), true);
}

// All or nothing: the result has to be built aside and moved into the receiver once the whole
// document has been read.
TEST_F(RawDataJSONTest, UnmarshalFailuresLeaveTheReceiver) {
  // 200000 nested brackets could exhaust the stack of a recursive reader, so the depth limit has
  // to act before the nesting is followed that far.
  std::string deep = R"({"type":"\u0019\u0005","value":)" + std::string(200000, '[') + std::string(200000, ']') + "}";
  struct {
    const char* name;
    std::string json;
    // A prefix is enough because the tail of some messages depends on the input or on a library.
    std::string prefix;  // of the error text
  } cases[] = {
      {"empty input", "", "cannot read value from JSON: "},
      {"cut short", R"({"type":"\u0005","value":)", "cannot read value from JSON: "},
      {"not JSON", "nul", "cannot read value from JSON: "},
      {"open string", R"({"type":"\u0007","value":"secret)", "cannot read value from JSON: "},
      {"trailing bytes", R"({} {})", "cannot read value from JSON: "},
      {"invalid UTF-8", "{\"type\":\"\\u0007\",\"value\":\"\xff\"}", "cannot read value from JSON: "},
      {"array", "[1]", "cannot read value from JSON: expected an object, got array"},
      {"number beyond double alone", "1e400", "cannot read value from JSON: expected an object, got number"},
      {"error beyond double", R"({"error":-1e400})", "cannot read error from JSON: expected a string, got number"},
      {"string", R"("x")", "cannot read value from JSON: expected an object, got string"},
      {"error not a string", R"({"error":5})", "cannot read error from JSON: expected a string, got number"},
      {"bad type and bad error", R"({"type":[],"error":{}})", "cannot read error from JSON: "},
      {"int not a number", R"({"type":"\u0005","value":"7"})", "cannot read int value from JSON: expected a number"},
      {"time not a number", R"({"type":"\t","value":true})", "cannot read time value from JSON: expected a number"},
      {"ip not a string", R"({"type":"\u000f","value":1})", "cannot read ip value from JSON: expected a string"},
      {"ip not base64", R"({"type":"\u000f","value":"!!"})", "failed to unmarshal IP bytes: illegal base64 data"},
      {"ip not an IP message", R"({"type":"\u000f","value":"/w=="})", "failed to unmarshal IP data: "},
      {"too deep", deep, "value nesting is deeper than 100 levels"},
  };
  for (const auto& c : cases) {
    // Starts with a type, a value and no error, so a change to any of the three shows in the
    // checks below.
    RawData d{types::Bool(), Value::Bool(true), {}};
    auto err = d.UnmarshalJSON(c.json);
    ASSERT_TRUE(err) << c.name;
    // rfind with position 0 tries the start of the text alone, which makes this a starts-with
    // test.
    EXPECT_EQ(err.Text().rfind(c.prefix, 0), 0u) << c.name << ": " << err.Text();
    EXPECT_EQ(d.Type, types::Bool()) << c.name;
    EXPECT_EQ(*d.value.if_bool(), true) << c.name;
    EXPECT_FALSE(d.Error) << c.name;
    // The JSON library's own message would quote the bytes it stopped at.
    EXPECT_EQ(err.Text().find("secret"), std::string::npos) << c.name << ": " << err.Text();
  }
}

// A number beyond the range of a double is a value that does not read, not
// a document that does not: the error form stands, as for any value that
// does not read.
TEST_F(RawDataJSONTest, NumbersBeyondDouble) {
  // The int type itself is readable, yet it is dropped along with the value. A wrong kind of value
  // such as "7" is treated differently: there the whole read fails.
  RawData plain = Read(R"({"type":"\u0005","value":1e400})");
  EXPECT_TRUE(plain.Type.NotSet());
  EXPECT_TRUE(plain.value.is_none());
  ASSERT_TRUE(plain.Error);
  EXPECT_EQ(plain.Error.Text(), "");

  // One bad element costs the whole list, including the sound 1. The 1e400 in the error text is
  // part of a string and must not be taken for a number, so a search for digits and exponents has
  // to skip strings.
  RawData nested = Read(R"({"type":"\u0019\u0006","value":[1,-2e999],"error":"kept 1e400"})");
  EXPECT_TRUE(nested.Type.NotSet());
  EXPECT_TRUE(nested.value.is_none());
  EXPECT_EQ(nested.Error.Text(), "kept 1e400");

  // In a member that is not read it changes nothing; 1e-400 is just 0.
  RawData ignored = Read(R"({"type":"\u0006","value":1e-400,"x":{"y":[1E+400]}})");
  // The oversized number sits two levels down in an unknown member and is written with E+, so both
  // the place and the spelling are covered.
  EXPECT_FALSE(ignored.Error);
  ASSERT_NE(ignored.value.if_float(), nullptr);
  EXPECT_EQ(*ignored.value.if_float(), 0.0);

  // Escaped member names are the same names.
  RawData escaped = Read(R"({"type":"\u0005","\u0076alue":1e400})");
  EXPECT_TRUE(escaped.Type.NotSet());
  EXPECT_TRUE(escaped.value.is_none());
  EXPECT_TRUE(escaped.Error);
}

}  // namespace
}  // namespace llx
