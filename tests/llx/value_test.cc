#include "llx/value.h"

#include <gtest/gtest.h>

#include <cmath>

#include "llx/convert.h"
#include "llx/meter.h"
#include "llx/rawdata.h"
#include "llx/testing/threads.h"

namespace llx {
namespace {

TEST(ValueTest, CopiesShareThePayloadAndMovesEmpty) {
  EXPECT_LE(sizeof(Value), 24u);
  Value text = Value::Text(std::string(100, 'x'));
  Value copy = text;
  EXPECT_EQ(copy.if_text(), text.if_text());  // the same shared string
  Value moved = std::move(copy);
  EXPECT_TRUE(copy.is_none());  // NOLINT: reading the moved-from value is the point
  EXPECT_EQ(moved.if_text(), text.if_text());

  Value list = Value::List(ValueList{Value::Int(1), text});
  Value list2 = list;
  list2 = Value::Float(2.5);  // assigning over a payload releases it
  EXPECT_EQ(list.as_list()[1].if_text(), text.if_text());
  EXPECT_EQ(list2.as_float(), 2.5);
  const Value& same = list2;
  list2 = same;  // self-assignment keeps the value
  EXPECT_EQ(list2.as_float(), 2.5);
}

TEST(ValueTest, EveryValueKnowsItsWrittenOutSize) {
  // Itself and, for every place a value appears in it, that value's size:
  // what encoding writes, not what memory holds.
  Value one = Value::Int(1);
  Value pair = Value::List(ValueList{one, Value::Text("t")});
  auto data = [](Value v) { return Value::Data(NewRawData(types::Any(), std::move(v))); };
  struct Case {
    const char* name;
    Value v;
    uint32_t want;
  };
  const Case cases[] = {
      {"a scalar", one, 1},
      {"no value", Value(), 1},
      {"a text", Value::Text(std::string(1000, 'x')), 1},
      {"a list of two", pair, 3},
      {"a list holding that list twice", Value::List(ValueList{pair, pair}), 7},
      {"a map of two entries", Value::Map(ValueMap({{"a", pair}, {"b", one}})), 1 + 3 + 1},
      {"an int map", Value::IntMap(IntValueMap({{1, pair}})), 1 + 3},
      {"a RawData holding the pair", data(pair), 1 + 3},
      {"a list of a shared list and a RawData", Value::List(ValueList{pair, data(one), Value()}), 1 + 3 + 2 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.v.written_nodes(), c.want);
    Value copy = c.v;
    EXPECT_EQ(copy.written_nodes(), c.want) << "copies keep it";
    Value moved = std::move(copy);
    EXPECT_EQ(moved.written_nodes(), c.want) << "and moves";
    EXPECT_EQ(copy.written_nodes(), 1u) << "the moved-from value is none";  // NOLINT
  }
  // l = [l, l], 40 times: a few dozen payloads in memory, and a size that
  // stops at the saturated count instead of wrapping.
  Value l = pair;
  for (int k = 0; k < 40; ++k) {
    l = Value::List(ValueList{l, l});
    if (k == 20) {
      EXPECT_EQ(l.written_nodes(), (uint32_t{1} << 23) - 1);
    }
  }
  EXPECT_EQ(l.written_nodes(), Value::kNodesSaturated);
  EXPECT_EQ(Value::List(ValueList{l, l}).written_nodes(), Value::kNodesSaturated);
}

TEST(ValueTest, EveryValueKnowsItsDepthAndItsTexts) {
  // Texts count wherever they sit and as often as they appear; keys are not
  // values.
  Value abc = Value::Text("abc");
  Value pair = Value::List(ValueList{abc, Value::Text(std::string(1000, 'x'))});
  auto data = [](Value v) { return Value::Data(NewRawData(types::Any(), std::move(v))); };
  struct Case {
    const char* name;
    Value v;
    uint32_t depth;
    uint64_t bytes;
    uint64_t longest;
  };
  const Case cases[] = {
      {"a scalar", Value::Int(1), 0, 0, 0},
      {"no value", Value(), 0, 0, 0},
      {"a text", abc, 0, 3, 3},
      {"score bytes", Value::Bytes(std::string(5, '\x01')), 0, 5, 5},
      {"an empty list", Value::List(ValueList{}), 1, 0, 0},
      {"a list of two texts", pair, 1, 1003, 1000},
      {"a list holding that list twice", Value::List(ValueList{pair, pair, Value::Int(2)}), 2, 2006, 1000},
      {"a dict's text member", Value::Map(ValueMap({{"a long key", abc}, {"n", Value::Int(1)}})), 1, 3, 3},
      {"an int map", Value::IntMap(IntValueMap({{1, pair}})), 2, 1003, 1000},
      {"RawData around RawData around the pair", data(data(pair)), 3, 1003, 1000},
      {"a map of them", Value::Map(ValueMap({{"d", data(pair)}, {"t", abc}})), 3, 1006, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.v.depth(), c.depth);
    EXPECT_EQ(c.v.text_bytes(), c.bytes);
    EXPECT_EQ(c.v.longest_text(), c.longest);
    Value copy = c.v;
    EXPECT_EQ(copy.depth(), c.depth) << "copies keep it";
    Value moved = std::move(copy);
    EXPECT_EQ(moved.depth(), c.depth) << "and moves";
    EXPECT_EQ(copy.depth(), 0u) << "the moved-from value is none";  // NOLINT
  }
  // A shared map wrapped again keeps what it counted when it was built.
  auto shared = std::make_shared<const ValueMap>(ValueMap({{"p", pair}}));
  EXPECT_EQ(MapData(shared, types::Array(types::String()))->value.text_bytes(), 1003u);
  EXPECT_EQ(MapData(shared, types::Array(types::String()))->value.written_nodes(), 4u);
  // l = [l, l], 70 times: written out, more bytes than 64 bits count.
  Value l = pair;
  for (int k = 0; k < 70; ++k) l = Value::List(ValueList{l, l});
  EXPECT_EQ(l.text_bytes(), UINT64_MAX);
  EXPECT_EQ(l.longest_text(), 1000u);
  EXPECT_EQ(l.depth(), 71u);
}

// Walks that recurse into a value's levels stay within a thread of 1 MiB
// of stack, under the sanitizers too, at the depth executed code may
// build; releasing a value never recurses into its levels, however deep,
// also when the levels hold maps and RawData, or are shared.
TEST(ValueTest, DeepValuesAreWalkedAndReleasedOnASmallStack) {
  constexpr size_t kStack = size_t{1} << 20;
  const int bound = static_cast<int>(kMaxBuiltDepth);
  bool walked = false;
  ASSERT_TRUE(testing::OnStackOf(kStack, [&] {
    Value l = Value::List(ValueList{Value::Int(1)});
    types::Type t = types::Array(types::Int());
    for (int i = 1; i < bound; ++i) {
      l = Value::List(ValueList{l});
      t = types::Array(t);
    }
    EXPECT_EQ(l.depth(), kMaxBuiltDepth);
    RawDataPtr d = NewRawData(t, l);
    EXPECT_EQ(d->IsTruthy(), (Verdict{true, true}));
    EXPECT_EQ(d->String().size(), 2 * kMaxBuiltDepth + 1);
    vindlux::llx::Result r;
    d->Result(&r);
    EXPECT_NE(r.error().find("value nesting is deeper than 100 levels"), std::string::npos);
    walked = true;
  }));
  EXPECT_TRUE(walked);
  bool released = false;
  ASSERT_TRUE(testing::OnStackOf(kStack, [&] {
    Value deep = Value::Int(0);
    Value kept;
    for (int i = 0; i < 400000; ++i) {
      switch (i % 3) {
        case 0:
          deep = Value::List(ValueList{deep, Value::Text("x")});
          break;
        case 1:
          deep = Value::Map(ValueMap({{"k", deep}}));
          break;
        default:
          deep = Value::Data(NewRawData(types::Any(), deep));
          break;
      }
      if (i == 200000) kept = deep;  // shared by both ends
    }
    EXPECT_EQ(deep.depth(), Value::kDepthSaturated);
    deep = Value();
    EXPECT_EQ(kept.depth(), Value::kDepthSaturated);
    released = true;
  }));
  EXPECT_TRUE(released);
}

// What a builtin asks for before it cuts a text into many is what making
// each text then counts: the model and the constructor cannot drift apart.
TEST(ValueTest, NewTextBytesIsWhatMakingATextCounts) {
  for (size_t n : {size_t{0}, size_t{1}, size_t{2}, size_t{15}, size_t{16}, size_t{17}, size_t{1000}}) {
    SCOPED_TRACE(n);
    const meter::Counts before = meter::Here();
    Value t = Value::Text(std::string(n, 'a'));
    const meter::Counts after = meter::Here();
    EXPECT_EQ(NewTextBytes(n),
              (after.payloads - before.payloads) * meter::kPayloadBytes + (after.bytes - before.bytes));
  }
}

TEST(ValueTest, KindsAndCheckedReads) {
  struct Case {
    Value v;
    Value::Kind kind;
    std::string_view name;
  } cases[] = {
      {Value(), Value::Kind::None, "<nil>"},
      {Value::Bool(true), Value::Kind::Bool, "bool"},
      {Value::Int(-3), Value::Kind::Int, "int64"},
      {Value::Int32(-3), Value::Kind::Int32, "int32"},
      {Value::Uint(3), Value::Kind::Uint, "uint64"},
      {Value::Float(0.5), Value::Kind::Float, "float64"},
      {Value::Text("a"), Value::Kind::Text, "string"},
      {Value::Bytes("a"), Value::Kind::Bytes, "[]byte"},
      {Value::Time(TimePtr()), Value::Kind::Time, "*time.Time"},
      {Value::List(ValueList{}), Value::Kind::List, "[]any"},
      {Value::Map(ValueMap()), Value::Kind::Map, "map[string]any"},
      {Value::IntMap(IntValueMap()), Value::Kind::IntMap, "map[int64]any"},
      {Value::Data(NilData()), Value::Kind::Data, "*llx.RawData"},
      {Value::IP(ParseIP("10.0.0.1")), Value::Kind::IP, "llx.RawIP"},
      {Value::Resource(std::make_shared<MockResource>("a", "b")), Value::Kind::Resource, "llx.Resource"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.v.kind(), c.kind) << c.name;
    EXPECT_EQ(c.v.KindName(), c.name);
  }
  Value i = Value::Int(7);
  EXPECT_EQ(i.if_text(), nullptr);
  EXPECT_EQ(i.if_int32(), nullptr);
  EXPECT_EQ(*i.if_int(), 7);
  // Text and bytes are different kinds over the same payload type.
  EXPECT_EQ(Value::Bytes("a").if_text(), nullptr);
  EXPECT_EQ(*Value::Bytes("ab").text_or_bytes(), "ab");
  // A time that refers to no instant is a time, but has no instant to read.
  Value no_instant = Value::Time(TimePtr());
  EXPECT_FALSE(no_instant.is_none());
  EXPECT_EQ(no_instant.if_time(), nullptr);
  // Null shared payloads give no value at all.
  EXPECT_TRUE(Value::Data(nullptr).is_none());
  EXPECT_TRUE(Value::Resource(nullptr).is_none());
}

TEST(ValueDeathTest, ReadingTheWrongKindAborts) {
  EXPECT_DEATH((void)Value::Int(1).as_text(), "value of kind int64 read as string");
}

TEST(ValueTest, MapsAreSortedByKeyBytesAndKeepTheLastDuplicate) {
  ValueMap m({{"b", Value::Int(1)}, {"\xff", Value::Int(2)}, {"a", Value::Int(3)}, {"b", Value::Int(4)}});
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m.entries()[0].first, "a");
  EXPECT_EQ(m.entries()[1].first, "b");
  EXPECT_EQ(m.entries()[2].first, "\xff");
  EXPECT_EQ(m.Find("b")->as_int(), 4);
  EXPECT_EQ(m.Find("c"), nullptr);

  IntValueMap im({{10, Value::Int(1)}, {-1, Value::Int(2)}, {9, Value::Int(3)}});
  EXPECT_EQ(im.entries()[0].first, -1);
  EXPECT_EQ(im.entries()[2].first, 10);
  EXPECT_EQ(im.Find(9)->as_int(), 3);
  EXPECT_EQ(im.Find(8), nullptr);
}

TEST(ValueTest, EqualityTable) {
  const auto& table = TypeEqual();
  auto eq = [&](const types::Type& t, const Value& a, const Value& b) { return table.at(t)(a, b); };
  EXPECT_TRUE(eq(types::Int(), Value::Int(3), Value::Int(3)));
  EXPECT_FALSE(eq(types::Float(), Value::Float(NAN), Value::Float(NAN)));
  EXPECT_TRUE(eq(types::String(), Value::Text("a"), Value::Text("a")));
  EXPECT_TRUE(eq(types::Score(), Value::Bytes("\x00\x05"), Value::Bytes("\x00\x05")));
  Value t1 = Value::Time(timex_::Time::FromUnix(5, 1, timex_::Zone::UTC()));
  Value t2 = Value::Time(timex_::Time::FromUnix(5, 1, timex_::Zone::Local()));
  EXPECT_TRUE(eq(types::Time(), t1, t2));  // same instant, other zone
  Value none = Value::Time(TimePtr());
  EXPECT_FALSE(eq(types::Time(), none, none));
  EXPECT_EQ(table.count(types::Dict()), 0u);
}

}  // namespace
}  // namespace llx
