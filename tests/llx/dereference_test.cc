/*
 * Checks how Dereference resolves dicts and blocks into plain values and how values and durations
 * are written as text. The fixture pins the time zone and fills a bundle that names two checksums;
 * the Deref helper runs the call and records a failure, while tests that expect an error call
 * Dereference directly. The first tests cover results that keep their identity, then typing,
 * relabelling and errors. The later ones cover text: its exact form per type, then its size
 * bounds, using blocks that share children so that a small object has an enormous written form.
 */
#include "llx/dereference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

#include "llx/primitive.h"

namespace llx {
namespace {

using std::string_literals::operator""s;
using types::Type;

Value Int(int64_t i) { return Value::Int(i); }
Value Text(std::string s) { return Value::Text(std::move(s)); }
// Pairs a value with a type of its own, the form in which a block's entries are held. The error
// stays empty unless a case passes one, as "nested data" does to get it printed.
Value Data(Type t, Value v, multierr::Error e = {}) {
  return Value::Data(NewRawData(std::move(t), std::move(v), std::move(e)));
}

class DereferenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The zone is one or two hours ahead of UTC depending on the season, so a duration computed
    // from local fields would differ from the expected text. tzset() makes the C library read the
    // new setting.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    (*labelled_.mutable_labels()->mutable_labels())["c1"] = "first";
    (*labelled_.mutable_labels()->mutable_labels())["c2"] = "second";
  }

  // A block with the internal entries and two checksum keys.
  static Value Block() {
    // Five entries go in, but only c1 and c2 are expected out: the three whose keys start with an
    // underscore are dropped.
    return Value::Map(ValueMap({
        {"__t", Data(types::Bool(), Value::Bool(true))},
        {"__s", Data(types::Bool(), Value::Bool(true))},
        {"_", Data(types::String(), Text("bound"))},
        {"c1", Data(types::Int(), Int(1))},
        {"c2", Data(types::String(), Text("two"))},
    }));
  }

  // Returns null on failure after recording it, and the test goes on. A caller that reads through
  // the result without an ASSERT would then crash instead of just failing.
  static RawDataPtr Deref(const RawDataPtr& v, const vindlux::llx::CodeBundle* bundle = nullptr) {
    auto r = Dereference(v, "code", bundle);
    EXPECT_TRUE(r.ok()) << r.error().Text();
    return r.ok() ? *r : nullptr;
  }

  vindlux::llx::CodeBundle labelled_;
  // Left empty on purpose. A bundle without labels keeps checksums as keys, whereas a null bundle
  // turns every key into "<unknown>", so both cases are needed.
  vindlux::llx::CodeBundle unlabelled_;
};

TEST_F(DereferenceTest, UnchangedValuesAreTheSameObject) {
  const RawDataPtr values[] = {
      NewRawData(types::Int()),
      NewRawData(Type(), Int(1)),
      NewRawData(types::Int(), Int(3)),
      NewRawData(types::String(), Text("s")),
      NewRawData(types::Time(), Value::Time(NeverFutureTime())),
      NewRawData(types::Block()),
      NilData(),
  };
  // The comparison is between pointers, so an equal copy would fail. The bundle is passed to show
  // that having labels at hand does not force a rebuild.
  for (const auto& v : values) EXPECT_EQ(Deref(v, &labelled_), v) << v->String();
}

TEST_F(DereferenceTest, Dicts) {
  const Value list = Value::List({Text("a"), Text("b")});
  const Value map = Value::Map(ValueMap({{"k", Value::Bool(true)}}));
  struct {
    const char* name;
    Value node;
    // The type is derived from the kind of the node: 3 gives int, a list gives an array of any. A
    // kind without a mapping here, such as a time, keeps its value and falls back to any.
    Type want;
  } cases[] = {
      {"int", Int(3), types::Int()},
      {"bool", Value::Bool(false), types::Bool()},
      {"float", Value::Float(1.5), types::Float()},
      {"text", Text("x"), types::String()},
      {"list", list, types::Array(types::Any())},
      {"map", map, types::Map(types::String(), types::Any())},
      {"no node", Value(), types::Any()},
      {"time", Value::Time(NeverPastTime()), types::Any()},
  };
  for (const auto& c : cases) {
    RawDataPtr got = Deref(NewRawData(types::Dict(), c.node));
    ASSERT_NE(got, nullptr) << c.name;
    EXPECT_EQ(got->Type, c.want) << c.name;
    EXPECT_EQ(got->value.kind(), c.node.kind()) << c.name;
  }
  // Lists and maps are shared, not copied.
  EXPECT_EQ(Deref(NewRawData(types::Dict(), list))->value.list_ptr(), list.list_ptr());
  EXPECT_EQ(Deref(NewRawData(types::Dict(), map))->value.map_ptr(), map.map_ptr());
}

TEST_F(DereferenceTest, Blocks) {
  const RawDataPtr block = NewRawData(types::Block(), Block());
  const Type map_any = types::Map(types::String(), types::Any());

  RawDataPtr got = Deref(block, &labelled_);
  EXPECT_EQ(got->Type, map_any);
  const ValueMap& m = got->value.as_map();
  // Must hold before the lookups below, which read through the pointer Find returns.
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m.Find("first")->as_int(), 1);
  EXPECT_EQ(m.Find("second")->as_text(), "two");

  // Without a bundle every entry is "<unknown>" and one of them stays.
  got = Deref(block);
  ASSERT_EQ(got->value.as_map().size(), 1u);
  EXPECT_NE(got->value.as_map().Find("<unknown>"), nullptr);

  // A bundle without labels keeps the checksums.
  got = Deref(block, &unlabelled_);
  EXPECT_EQ(got->value.as_map().Find("c1")->as_int(), 1);
  EXPECT_EQ(got->value.as_map().Find("c2")->as_text(), "two");

  // An empty label counts as none.
  vindlux::llx::CodeBundle partly;
  (*partly.mutable_labels()->mutable_labels())["c1"] = "";
  (*partly.mutable_labels()->mutable_labels())["c2"] = "second";
  got = Deref(block, &partly);
  // Once the bundle has labels, a checksum without a usable one becomes "<unknown>" and does not
  // fall back to the checksum, unlike in the unlabelled bundle above.
  EXPECT_NE(got->value.as_map().Find("<unknown>"), nullptr);
  EXPECT_NE(got->value.as_map().Find("second"), nullptr);

  // Arrays of blocks and string maps of blocks are walked.
  got = Deref(NewRawData(types::Array(types::Block()), Value::List({Block(), Block()})), &labelled_);
  // The declared type stays an array of blocks although its elements are now plain maps. Only a
  // block at the top changes its type, to a map of any.
  EXPECT_EQ(got->Type, types::Array(types::Block()));
  ASSERT_EQ(got->value.as_list().size(), 2u);
  EXPECT_EQ(got->value.as_list()[1].as_map().Find("first")->as_int(), 1);

  got = Deref(MapData(ValueMap({{"k", Block()}}), types::Block()), &labelled_);
  EXPECT_EQ(got->Type, types::Map(types::String(), types::Block()));
  EXPECT_EQ(got->value.as_map().Find("k")->as_map().Find("second")->as_text(), "two");

  // Nested blocks and dicts inside blocks.
  const Value nested = Value::Map(ValueMap({
      {"c1", Data(types::Block(), Block())},
      {"c2", Data(types::Dict(), Int(7))},
  }));
  got = Deref(NewRawData(types::Block(), nested), &labelled_);
  // Labels are looked up by checksum at every depth, so c1 inside c1 becomes "first" inside
  // "first". The typed wrappers are gone too: as_map and as_int work on the entries directly.
  EXPECT_EQ(got->value.as_map().Find("first")->as_map().Find("first")->as_int(), 1);
  EXPECT_EQ(got->value.as_map().Find("second")->as_int(), 7);

  // The input is untouched.
  EXPECT_EQ(block->value.as_map().size(), 5u);
}

TEST_F(DereferenceTest, Failures) {
  const RawDataPtr int_map =
      NewRawData(types::Map(types::Int(), types::String()), Value::IntMap(IntValueMap({{1, Text("a")}})));
  auto r = Dereference(int_map, "code", nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(),
            "unable to dereference map, its type is not supported: map[int]string, raw: map[int64]any{1:\"a\"}");

  // Nested failures end the whole operation.
  const Value block = Value::Map(ValueMap({{"c1", Value::Data(int_map)}}));
  // The unsupported map sits inside a block inside an array. Its error comes back in place of a
  // partial list, and rfind with position 0 tests that the text starts with the message.
  r = Dereference(NewRawData(types::Array(types::Block()), Value::List({block})), "code", &labelled_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text().rfind("unable to dereference map, its type is not supported: ", 0), 0u);

  // Values that do not fit their type pass through.
  const RawDataPtr odd = NewRawData(types::Array(types::Int()), Text("x"));
  EXPECT_EQ(Deref(odd), odd);
  // Entries here are bare values without a type of their own. They are still relabelled, and an
  // empty one stays as an empty entry instead of being dropped.
  const RawDataPtr plain_block = NewRawData(types::Block(), Value::Map(ValueMap({{"c1", Int(1)}, {"c2", Value()}})));
  RawDataPtr got = Deref(plain_block, &labelled_);
  EXPECT_EQ(got->value.as_map().Find("first")->as_int(), 1);
  EXPECT_TRUE(got->value.as_map().Find("second")->is_none());

  // Nesting too deep for the stack fails.
  Value v = Block();
  // Each pass wraps the previous block once more, so 200 passes give 201 nested blocks, well over
  // the limit of 100.
  for (int i = 0; i < 200; i++) v = Value::Map(ValueMap({{"c1", Data(types::Block(), v)}}));
  r = Dereference(NewRawData(types::Block(), v), "code", &labelled_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "value nesting is deeper than 100 levels");
}

TEST_F(DereferenceTest, DurationText) {
  // Units that come to zero are left out, except that a zero duration still prints "0 seconds".
  // 90061 is 86400 + 3600 + 60 + 1, one of each unit. A negative duration carries the sign on
  // every part, and unit names stay plural.
  struct {
    int64_t seconds;
    const char* want;
  } cases[] = {
      {0, "0 seconds"},
      {59, "59 seconds"},
      {60, "1 minutes"},
      {3600, "1 hours"},
      {3660, "1 hours 1 minutes"},
      {86400, "1 days"},
      {86401, "1 days 1 seconds"},
      {90061, "1 days 1 hours 1 minutes 1 seconds"},
      {-61, "-1 minutes -1 seconds"},
      {-3600, "-1 hours"},
  };
  for (const auto& c : cases) EXPECT_EQ(TimeToDurationString(DurationToTime(c.seconds)), c.want) << c.seconds;
  // Nanoseconds are ignored; the zone plays no part.
  EXPECT_EQ(TimeToDurationString(DurationToTime(59).Add(0, 999999999).UTC()), "59 seconds");
  // Far times do not overflow.
  EXPECT_EQ(TimeToDurationString(*NeverFutureTime()).rfind("106751991167300 days", 0), 0u);
  // The day count expected above is the largest whose seconds fit in an int64_t: 106751991167300 *
  // 86400 = 9223372036854720000. For the past only the minus sign is checked, which a sum wrapped
  // round to positive would lose.
  EXPECT_EQ(TimeToDurationString(*NeverPastTime()).rfind("-", 0), 0u);
}

TEST_F(DereferenceTest, StringifyValue) {
  // One second past the epoch is where times stop being written as durations: the epoch itself
  // still prints as "719528 days", this one as a date. The expected text comes from String()
  // because it depends on the zone.
  const timex_::Time after_epoch = timex_::Time::FromUnix(1, 0, timex_::Zone::Local());
  struct {
    const char* name;
    Value value;
    // The type selects the form for the same value: "1.2.3" gains a "v" as a version but not as a
    // string. Text is bare at the top and quoted inside a list, and an empty value is "null" at
    // the top but "<nil>" inside.
    Type type;
    std::string want;
  } cases[] = {
      {"no value", Value(), types::String(), "null"},
      {"no value any type", Value(), types::Time(), "null"},
      {"bool", Value::Bool(true), types::Bool(), "true"},
      {"int", Int(-12), types::Int(), "-12"},
      {"float", Value::Float(0.1), types::Float(), "0.1"},
      {"float without exponent", Value::Float(1e21), types::Float(), "1000000000000000000000"},
      {"float infinity", Value::Float(INFINITY), types::Float(), "+Inf"},
      {"epoch", Value::Time(timex_::Time::FromUnix(0)), types::Time(), "719528 days"},
      {"after the epoch", Value::Time(after_epoch), types::Time(), after_epoch.String()},
      {"duration", Value::Time(DurationToTime(3660)), types::Time(), "1 hours 1 minutes"},
      {"never future", Value::Time(NeverFutureTime()), types::Time(), "Never"},
      {"never past", Value::Time(NeverPastTime()), types::Time(), "Never"},
      {"never second in UTC", Value::Time(timex_::Time::FromUnix(kNeverFutureUnix, 0, timex_::Zone::UTC())),
       types::Time(), "Never"},
      {"no instant", Value::Time(TimePtr()), types::Time(), "null"},
      {"ip", Value::IP(ParseIP("10.0.0.1/8")), types::IP(), "10.0.0.1/8"},
      {"regex", Text("a.b"), types::Regex(), "/a.b/"},
      {"version", Text("1.2.3"), types::Version(), "v1.2.3"},
      {"version text as string", Text("1.2.3"), types::String(), "1.2.3"},
      {"text under another type", Text("x\"y"), types::Dict(), "x\"y"},
      {"list", Value::List({Int(1), Text("a"), Value()}), types::Array(types::Any()), "[]any{1, \"a\", <nil>}"},
      {"map", Value::Map(ValueMap({{"k", Value::Bool(true)}})), types::Dict(), "map[string]any{\"k\":true}"},
      {"bytes", Value::Bytes("\x00\x4b"s), types::Score(), "[]byte{0x00, 0x4b}"},
      {"ref", Value::Uint(uint64_t{1} << 32 | 1), types::Ref(), "uint64(4294967297)"},
      {"short ref", Value::Int32(7), types::Ref(), "int32(7)"},
      {"resource", Value::Resource(std::make_shared<MockResource>("panos", "1")), types::Resource("panos"),
       "llx.Resource{Name:\"panos\", ID:\"1\"}"},
      {"nested data", Data(types::Int(), Int(1), multierr::New("e")), types::Any(),
       "&llx.RawData{Type:\"int\", Value:1, Error:\"e\"}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StringifyValue(c.value, c.type), c.want) << c.name;
    // The same text after what is written already, within a bound of
    // exactly the whole, and refused within one byte less.
    std::string out = "p:";
    // The bound covers the whole of out, prefix included: for "true" after "p:" a bound of 6
    // succeeds and 5 is refused.
    EXPECT_TRUE(AppendStringified(&out, c.value, c.type, out.size() + c.want.size())) << c.name;
    EXPECT_EQ(out, "p:" + c.want) << c.name;
    out = "p:";
    EXPECT_FALSE(AppendStringified(&out, c.value, c.type, out.size() + c.want.size() - 1)) << c.name;
  }
}

// Blocks 60 levels deep, each holding the level below twice: small in
// memory, 2^60 values written out.
RawDataPtr SharedBlocks(int levels) {
  RawDataPtr d = NewRawData(types::Int(), Int(1));
  for (int i = 0; i < levels; ++i) {
    // Both keys point to the same child, so a level adds one block but doubles what is written: 3
    // levels show the int 8 times.
    d = NewRawData(types::Block(), Value::Map(ValueMap({{"a", Value::Data(d)}, {"b", Value::Data(d)}})));
  }
  return d;
}

TEST_F(DereferenceTest, LiteralTextIsCutShort) {
  // Writing has to stop at the bound as it goes; building the full text first and cutting it
  // afterwards would never finish.
  const std::string shown = ValueLiteral(SharedBlocks(60)->value);
  EXPECT_LE(shown.size(), kMaxLiteralBytes + 3);
  EXPECT_EQ(shown.rfind("map[string]any{\"a\":&llx.RawData{Type:\"block\", Value:map[string]any{", 0), 0u);
  EXPECT_EQ(shown.substr(shown.size() - 3), "...");
  // The opening quote takes one byte and the first character two, which fills the bound of 3
  // exactly. The dots come on top of the bound.
  EXPECT_EQ(ValueLiteral(Text("\u00e9\u00e9"), 3), "\"\u00e9...") << "cut on a character's edge";
  // The text is 11 bytes long, one below the bound.
  EXPECT_EQ(ValueLiteral(Value::List({Int(1), Int(2)}), 12), "[]any{1, 2}") << "what fits is not cut";
  const size_t long_size = size_t{2} << 20;
  const Value long_text = Value::List({Text(std::string(long_size, 'x'))});
  EXPECT_EQ(ValueLiteral(long_text).size(), kMaxLiteralBytes + 3) << "an error text's literal is cut";
  // The 9 extra bytes are []any{ and the opening quote, 7 together, then the closing quote and
  // brace.
  EXPECT_EQ(StringifyValue(long_text, types::Any()).size(), long_size + 9) << "a value's text is never cut";

  // A long text is escaped only as far as the cut shows it, and shows what
  // the whole text escaped would: across characters of every width,
  // escapes and invalid bytes.
  std::string mixed;
  for (int i = 0; i < 2000; ++i) mixed += "\u65e5a\u00e9\n\"\xff\U0001F600";
  const Value mixed_list = Value::List({Int(1), Text(mixed)});
  const std::string whole = StringifyValue(mixed_list, types::Any());
  // The text starts with []any{1, and a space, 9 bytes, then a quote. So 9, 10 and 11 cut before
  // the quote, after it and one byte into the string. Each bound must be shorter than the whole
  // text, since whole[end] is read.
  for (size_t max : {size_t{1}, size_t{9}, size_t{10}, size_t{11}, size_t{100}, size_t{1001}, size_t{1002},
                     size_t{1003}, kMaxLiteralBytes}) {
    // Builds the expected cut independently: bytes of the form 10xxxxxx continue a UTF-8
    // character, so the end moves back to that character's first byte.
    size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(whole[end]) & 0xC0) == 0x80) --end;
    EXPECT_EQ(ValueLiteral(mixed_list, max), whole.substr(0, end) + "...") << max;
  }
  std::string out;
  EXPECT_FALSE(AppendStringified(&out, Value::List({Text(std::string(long_size, 'x'))}), types::Any(), 100));
  EXPECT_LT(out.size(), 200u) << "the text is not copied whole to be refused";

  // 60 levels pass the depth limit of 100, so it is the count of values that stops this. Shared
  // children count on each visit, or the few distinct objects would never reach 2^24.
  auto r = Dereference(SharedBlocks(60), "code", &labelled_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "value is made of more than 16777216 values");
}

}  // namespace
}  // namespace llx
