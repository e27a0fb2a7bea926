/*
 * Checks how a value paired with a type is judged and shown: whether it is truthy, whether it
 * means success, which score it holds and what text it prints as. The judging and text tests walk
 * tables of type, value and expected result through isTruthy, isSuccess and rawDataString, then go
 * through a RawData object to cover the error it can carry. Judging has three outcomes, so the
 * tables keep false apart from undetermined. Small helpers build nested values, and the fixture
 * sets the local time zone before each test because the expected time texts depend on it.
 */
#include "llx/rawdata.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

#include <gtest/gtest.h>

#include "llx/primitive.h"

namespace llx {
namespace {

using std::string_literals::operator""s;
using types::Type;

Value Int(int64_t i) { return Value::Int(i); }
Value Text(std::string s) { return Value::Text(std::move(s)); }
Value List(ValueList l) { return Value::List(std::move(l)); }
// Wraps a typed value, with an optional error, as a Value of its own, so it can sit inside an
// array, a block or an any. The nested type then travels with the element instead of coming from
// the container's type.
Value Data(Type t, Value v, multierr::Error e = {}) {
  return Value::Data(NewRawData(std::move(t), std::move(v), std::move(e)));
}
// The default zone is evaluated at each call, not once at start-up, so calls made in a test body
// ask for the local zone after SetUp has set TZ.
Value TimeAt(int64_t sec, int64_t nsec = 0, timex_::ZonePtr zone = timex_::Zone::Local()) {
  return Value::Time(timex_::Time::FromUnix(sec, nsec, std::move(zone)));
}
// A block is stored as a map, but types::Block() names no field types. The entries are therefore
// built with Data, which gives each field its own type.
Value Block(std::vector<ValueMap::Entry> entries) { return Value::Map(ValueMap(std::move(entries))); }

// Tests that print or build local times must use this fixture with TEST_F, or their results would
// depend on the zone of the machine.
class RawDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // POSIX writes the offset with the sign reversed, so CET-1 is one hour ahead of UTC; the rest
    // gives the dates on which summer time starts and ends. The last argument replaces a TZ that
    // is already set.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    // Must follow setenv: it makes the C library read the new TZ.
    tzset();
  }
};

// One row for both judging tests. Type and value are separate because the type steers the verdict:
// Int(1) is false as nil, but undetermined as ref-like or empty types that have no rule for it.
struct JudgeCase {
  const char* name;
  Type type;
  Value value;
  Verdict want;
};

// Containers are judged as a conjunction that skips undetermined elements. The list true,
// undetermined, false gives F because of its last element, while a list of two undetermined
// elements gives T, since nothing in it is false. In a block, __t overrides the other fields: with
// __t false and x true the result is F. An error on __t leaves the whole block undetermined even
// though its value is true.
TEST_F(RawDataTest, Truthiness) {
  // The first flag is the answer and the second says whether there is one. U is thus different
  // from F: a caller that reads the first flag alone cannot tell them apart.
  const Verdict T{true, true}, F{false, true}, U{false, false};
  const Value undetermined = Data(types::Dict(), Value::Bool(true));  // a dict is undetermined
  // For times, what counts as false is a missing or zero instant, not a zero number: TimeAt(0),
  // the Unix epoch, and a zero-length duration are both true. Numbers differ: 0 and 0.0 are false,
  // while NaN is true because it is not equal to zero.
  JudgeCase cases[] = {
      {"no value", types::Int(), Value(), F},
      {"no value, empty type", Type(), Value(), F},
      {"resource without value", types::Resource("asset"), Value(), T},
      {"resource", types::Resource("asset"), Value::Resource(std::make_shared<MockResource>("a", "1")), T},
      {"null", types::Nil(), Int(1), F},
      {"bool", types::Bool(), Value::Bool(true), T},
      {"int 0", types::Int(), Int(0), F},
      {"int -1", types::Int(), Int(-1), T},
      {"float NaN", types::Float(), Value::Float(NAN), T},
      {"float 0", types::Float(), Value::Float(0.0), F},
      {"int read from JSON as a float", types::Int(), Value::Float(2), T},
      {"string empty", types::String(), Text(""), F},
      {"regex", types::Regex(), Text("a"), T},
      {"version", types::Version(), Text("1"), T},
      {"time zero instant", types::Time(), Value::Time(timex_::Time().In(timex_::Zone::Local())), F},
      {"time no instant", types::Time(), Value::Time(TimePtr()), F},
      {"time epoch", types::Time(), TimeAt(0), T},
      {"zero-length duration", types::Time(), Value::Time(DurationToTime(0)), T},
      {"never future", types::Time(), Value::Time(NeverFutureTime()), T},
      {"never past", types::Time(), Value::Time(NeverPastTime()), T},
      {"dict", types::Dict(), Value::Bool(true), U},
      {"any bool", types::Any(), Value::Bool(false), F},
      {"any nested data", types::Any(), Data(types::Int(), Int(0)), F},
      {"any nested data ignores its error", types::Any(), Data(types::Int(), Int(3), multierr::New("e")), T},
      {"any int", types::Any(), Int(3), U},
      {"empty array", types::Array(types::Int()), List({}), F},
      {"array with undetermined", types::Array(types::Any()),
       List({Value::Bool(true), undetermined, Value::Bool(false)}), F},
      {"array all undetermined", types::Array(types::Dict()), List({Int(1), Int(2)}), T},
      {"empty map", types::Map(types::String(), types::Int()), Value::Map(ValueMap()), T},
      {"map", types::Map(types::String(), types::Int()), Value::Map(ValueMap({{"a", Int(1)}, {"b", Int(0)}})), F},
      {"int map", types::Map(types::Int(), types::Int()), Value::IntMap(IntValueMap({{1, Int(1)}})), T},
      {"int map as decoded", types::Map(types::Int(), types::Int()), Value::Map(ValueMap({{"1", Int(0)}})), F},
      {"map with bool keys", Type("\x1a\x04\x05"), Value::Map(ValueMap()), U},
      {"empty block", types::Block(), Block({}), T},
      {"block __t decides", types::Block(),
       Block({{"__t", Data(types::Bool(), Value::Bool(false))}, {"x", Data(types::Bool(), Value::Bool(true))}}), F},
      {"block conjunction", types::Block(),
       Block({{"a", Data(types::Int(), Int(0))}, {"b", Data(types::String(), Text("x"))}}), F},
      {"block with error in __t", types::Block(),
       Block({{"__t", Data(types::Bool(), Value::Bool(true), multierr::New("e"))}}), U},
      {"ip", types::IP(), Value::IP(ParseIP("10.0.0.1")), T},
      {"ip without address", types::IP(), Value::IP(RawIP()), F},
      {"ref", types::Ref(), Value::Uint(1), U},
      {"score", types::Score(), Value::Bytes("\x00\x05"s), U},
      {"empty", types::Empty(), Int(1), U},
      {"unknown code", Type("\x42"), Int(1), U},
  };
  for (const auto& c : cases) {
    // EXPECT lets the loop go on after a mismatch, so one run lists all the failing rows by name.
    EXPECT_EQ(isTruthy(c.value, c.type), c.want) << c.name;
  }
  // An error on the data itself withdraws the verdict, although the value is true. This differs
  // from the table row where an any holds nested data with an error: there the nested value 3
  // still counts as true.
  EXPECT_EQ(NewRawData(types::Bool(), Value::Bool(true), multierr::New("e"))->IsTruthy(), U);
  EXPECT_EQ(BoolTrueData()->IsTruthy(), T);
}

// Success is stricter about what it accepts as an answer than truthiness. An int 1 is undetermined
// here, and so are a bool without value and an empty array, which truthiness reads as F and T. A
// block is undetermined unless it has __s, even when its other fields are true. Arrays still skip
// undetermined elements: Int(1) next to true gives T, and one false gives F.
TEST_F(RawDataTest, Success) {
  const Verdict T{true, true}, F{false, true}, U{false, false};
  JudgeCase cases[] = {
      {"no value", types::Bool(), Value(), U},
      {"bool", types::Bool(), Value::Bool(false), F},
      {"int", types::Int(), Int(1), U},
      {"any bool", types::Any(), Value::Bool(true), T},
      {"any nested", types::Any(), Data(types::Bool(), Value::Bool(false)), F},
      {"block without __s", types::Block(), Block({{"a", Data(types::Bool(), Value::Bool(true))}}), U},
      {"block __s", types::Block(), Block({{"__s", Data(types::Bool(), Value::Bool(true))}}), T},
      {"array undetermined and true", types::Array(types::Any()), List({Int(1), Value::Bool(true)}), T},
      {"array with false", types::Array(types::Bool()), List({Value::Bool(true), Value::Bool(false)}), F},
      {"empty array", types::Array(types::Bool()), List({}), U},
      {"resource", types::Resource("x"), Value::Resource(std::make_shared<MockResource>("x", "1")), U},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isSuccess(c.value, c.type), c.want) << c.name;
  }
  EXPECT_EQ(NewRawData(types::Bool(), Value::Bool(true), multierr::New("e"))->IsSuccess(), U);
}

TEST_F(RawDataTest, Score) {
  // The s suffix keeps the leading zero byte in the string; a plain C string would end there and
  // be empty. The second byte is 0x4b, which is 75.
  auto plain = NewRawData(types::Score(), Value::Bytes("\x00\x4b"s));
  EXPECT_EQ(plain->Score().score, 75);
  EXPECT_TRUE(plain->Score().ok);
  // The same bytes give no score once the data carries an error, once its type is not the score
  // type, or when there are no bytes at all. Callers must look at ok before they use the number.
  EXPECT_FALSE(NewRawData(types::Score(), Value::Bytes("\x00\x4b"s), multierr::New("e"))->Score().ok);
  EXPECT_FALSE(NewRawData(types::Array(types::Score()), Value::Bytes("\x00\x4b"s))->Score().ok);
  EXPECT_FALSE(NewRawData(types::Score(), Value::Bytes(""))->Score().ok);
}

// Texts are compared exactly. Floats print without an exponent, so 1e21 is written out in full and
// 1.5e-7 becomes 0.00000015. Map keys come out sorted: b is put in before a, yet a is printed
// first. A value whose kind does not fit its type gives a placeholder text with the type's label
// instead of failing. The time 1 s plus 500000000 ns prints as 01:00:01.5, an hour ahead of UTC,
// as January falls in winter time.
TEST_F(RawDataTest, DisplayText) {
  struct Case {
    Type type;
    Value value;
    std::string text;
  } cases[] = {
      {types::Int(), Value(), "<null>"},
      {Type(), Value(), "<null>"},
      {types::Bool(), Value::Bool(false), "false"},
      {types::Int(), Int(-12), "-12"},
      {types::Float(), Value::Float(0.1), "0.1"},
      {types::Float(), Value::Float(1e21), "1000000000000000000000"},
      {types::Float(), Value::Float(123456.0), "123456"},
      {types::Float(), Value::Float(1.5e-7), "0.00000015"},
      {types::Float(), Value::Float(NAN), "NaN"},
      {types::Float(), Value::Float(INFINITY), "+Inf"},
      {types::Float(), Value::Float(-INFINITY), "-Inf"},
      {types::String(), Text("say \"hi\""), "\"say \"hi\"\""},
      {types::Regex(), Text("a.c"), "/a.c/"},
      {types::Version(), Text("1.2"), "1.2"},
      {types::Time(), TimeAt(1, 500000000), "1970-01-01 01:00:01.5 +0100 CET"},
      {types::Time(), TimeAt(1690000000, 0, timex_::Zone::UTC()), "2023-07-22 04:26:40 +0000 UTC"},
      {types::Time(), Value::Time(NeverFutureTime()), "292277026596-12-04 16:30:07 +0100 CET"},
      {types::Time(), Value::Time(NeverPastTime()), "-292277022657-01-27 09:29:53 +0100 CET"},
      {types::Time(), Value::Time(TimePtr()), "<null>"},
      {types::Score(), Value::Bytes("\x00\x4b"s), "75"},
      {types::IP(), Value::IP(ParseIP("10.1.2.3")), "10.1.2.3/8"},
      {types::Array(types::Int()), List({Int(1), Value(), Int(3)}), "[1,<null>,3]"},
      {types::Map(types::String(), types::String()), Value::Map(ValueMap({{"b", Text("x")}, {"a", Text("y")}})),
       "{\"a\":\"y\",\"b\":\"x\"}"},
      {types::Map(types::Int(), types::String()), Value::IntMap(IntValueMap({{1, Text("x")}})), "map[?]?"},
      {types::Ref(), Value::Uint(7), "?value? (typ:ref)"},
      {types::Any(), Int(1), "?value? (typ:any)"},
      {types::Dict(), Value::Map(ValueMap({{"k", List({Int(1), Value::Float(2.5), Text("s"), Value::Bool(true)})}})),
       "{\"k\":[1,2.5,\"s\",true]}"},
      {types::Dict(), List({Value()}), "[?value? (type:dict)]"},
      {types::Bool(), Text("wrong kind"), "?value? (typ:bool)"},
  };
  for (const auto& c : cases) {
    // The label names only the type, which several rows share; the compared texts in the failure
    // message tell those rows apart.
    EXPECT_EQ(rawDataString(c.type, c.value), c.text) << c.type.SafeLabel();
  }
  // The error does not change the text.
  EXPECT_EQ(NewRawData(types::Bool(), Value::Bool(true), multierr::New("e"))->String(), "true");
}

TEST_F(RawDataTest, SharedStaticsAndMapData) {
  // Unset and nil are two different types, although neither of these objects is there to carry a
  // useful value.
  EXPECT_EQ(UnsetData()->Type, types::Unset());
  EXPECT_TRUE(UnsetData()->value.is_none());
  EXPECT_EQ(NilData()->Type, types::Nil());
  EXPECT_TRUE(BoolTrueData()->value.as_bool());
  EXPECT_FALSE(BoolFalseData()->value.as_bool());
  EXPECT_EQ(NilData(), NilData());  // one object

  // The map is held through a shared pointer so that the test can compare addresses afterwards.
  // MapData takes the type of the elements, int, and adds the string key type itself.
  auto m = std::make_shared<const ValueMap>(ValueMap({{"a", Int(1)}}));
  RawDataPtr d = MapData(m, types::Int());
  EXPECT_EQ(d->Type, types::Map(types::String(), types::Int()));
  EXPECT_EQ(d->value.if_map(), m.get());  // not copied
}

}  // namespace
}  // namespace llx
