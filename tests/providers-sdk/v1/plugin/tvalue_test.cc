#include "providers-sdk/v1/plugin/tvalue.h"

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "llx/convert.h"
#include "llx/primitive.h"
#include "types/types.h"

namespace plugin {
namespace {

// A text whose conversions to a value, which every encoding of a reply
// makes, are counted.
struct Counted {
  std::string text;
};
std::atomic<int> conversions{0};

}  // namespace

template <>
struct TValueTraits<Counted> {
  static std::optional<Counted> FromValue(const llx::Value& v) {
    if (const std::string* s = v.if_text()) return Counted{*s};
    return std::nullopt;
  }
  static llx::Value ToValue(const Counted& c) {
    ++conversions;
    return llx::Value::Text(c.text);
  }
};

namespace {

using Text = TValue<std::string>;
using Computed = std::pair<std::string, multierr::Error>;

TEST(TValueTest, NotReadyIsRetriedUntilAValueArrives) {
  Text field;
  int calls = 0;
  auto compute = [&]() -> Computed {
    if (++calls <= 2) return {"partial", NotReady()};
    return {"done", {}};
  };
  for (int i = 0; i < 2; i++) {
    Text got = GetOrCompute(&field, compute);
    EXPECT_EQ(got.State(), 0);
    EXPECT_TRUE(IsNotReady(got.Error()));
    EXPECT_EQ(got.Data(), "partial");
    DataRes res = got.ToDataRes(types::String());
    EXPECT_FALSE(res.has_data());
    EXPECT_TRUE(res.error().empty());
    EXPECT_FALSE(field.IsSet()) << "the field itself does not change";
  }
  DataRes res = GetOrCompute(&field, compute).ToDataRes(types::String());
  EXPECT_EQ(llx::PrimitiveRawData(res.data())->value.as_text(), "done");
  EXPECT_TRUE(res.error().empty());
  GetOrCompute(&field, compute);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(field.State(), StateSet);
}

TEST(TValueTest, ErrorsAreKeptAndRepliedWithATypedEmptyValue) {
  Text field;
  int calls = 0;
  auto compute = [&]() -> Computed {
    ++calls;
    return {"ignored?", multierr::New("no access")};
  };
  for (int i = 0; i < 3; i++) {
    DataRes res = GetOrCompute(&field, compute).ToDataRes(types::String());
    EXPECT_EQ(res.error(), "no access");
    EXPECT_EQ(res.data().type(), types::String().bytes());
    EXPECT_TRUE(res.data().value().empty());
  }
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(field.State(), StateSet | StateNull);
  EXPECT_TRUE(field.IsNull());
}

TEST(TValueTest, OnlyTheNotReadyErrorItselfLeavesTheFieldUnset) {
  Text field;
  GetOrCompute(&field, []() -> Computed { return {"", multierr::Wrap(NotReady(), "outer")}; });
  EXPECT_EQ(field.State(), StateSet | StateNull);
  EXPECT_EQ(field.Error().Text(), "outer: NotReady");
  EXPECT_EQ(NotReady().Text(), "NotReady");
}

TEST(TValueTest, AnAssignmentDuringTheComputationWins) {
  Text field;
  Text got = GetOrCompute(&field, [&]() -> Computed {
    field = Text("assigned", StateSet, {});
    return {"computed", {}};
  });
  EXPECT_EQ(got.Data(), "assigned");
  EXPECT_EQ(field.Data(), "assigned");
  EXPECT_EQ(llx::PrimitiveRawData(field.ToDataRes(types::String()).data())->value.as_text(), "assigned");

  // A failed computation stores its error even over an assignment.
  Text other;
  GetOrCompute(&other, [&]() -> Computed {
    other = Text("assigned", StateSet, {});
    return {"", multierr::New("late failure")};
  });
  EXPECT_EQ(other.State(), StateSet | StateNull);
  EXPECT_EQ(other.Error().Text(), "late failure");
}

TEST(TValueTest, AComputationMayReadItsOwnFieldWithoutDeadlock) {
  Text field;
  int depth = 0;
  std::function<Computed()> compute = [&]() -> Computed {
    if (++depth < 3) return {GetOrCompute(&field, compute).Data() + "+", {}};
    return {"base", {}};
  };
  EXPECT_EQ(GetOrCompute(&field, compute).Data(), "base");
  EXPECT_EQ(depth, 3);
}

TEST(TValueTest, RepliesPerState) {
  EXPECT_EQ(Text().ToDataRes(types::String()).ByteSizeLong(), 0u) << "never asked, never assigned";

  DataRes null = Text("", StateSet | StateNull, {}).ToDataRes(types::String());
  EXPECT_EQ(null.data().type(), types::Nil().bytes());
  EXPECT_TRUE(null.error().empty());

  DataRes with_error = Text("v", StateSet, multierr::New("stale")).ToDataRes(types::String());
  EXPECT_EQ(with_error.error(), "stale");
  EXPECT_EQ(with_error.data().value(), "v");

  TValue<llx::Value> any(llx::Value::Int(-2), StateSet, {});
  DataRes res = any.ToDataRes(types::Int());
  EXPECT_EQ(llx::PrimitiveRawData(res.data())->value.as_int(), -2);
  EXPECT_TRUE(res.id().empty());
}

std::string TextOf(const DataRes& res) { return llx::PrimitiveRawData(res.data())->value.as_text(); }

TEST(TValueTest, AReplyIsEncodedOnceForEachValue) {
  using Field = TValue<Counted>;
  Field field;
  int calls = 0;
  auto compute = [&]() -> std::pair<Counted, multierr::Error> {
    ++calls;
    return {Counted{"first"}, {}};
  };
  conversions = 0;
  DataRes one = GetOrComputeReply(&field, types::String(), compute);
  DataRes two = GetOrComputeReply(&field, types::String(), compute);
  EXPECT_EQ(TextOf(one), "first");
  EXPECT_EQ(two.SerializeAsString(), one.SerializeAsString());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(conversions, 1);

  // Another declared type is another reply.
  GetOrComputeReply(&field, types::Any(), compute);
  EXPECT_EQ(conversions, 2);
  GetOrComputeReply(&field, types::String(), compute);
  EXPECT_EQ(conversions, 3) << "one reply is kept, the last";

  // Every store drops the reply, an assignment as the setters make it too.
  field = Field(Counted{"second"}, StateSet, {});
  EXPECT_EQ(TextOf(GetOrComputeReply(&field, types::String(), compute)), "second");
  EXPECT_EQ(TextOf(GetOrComputeReply(&field, types::String(), compute)), "second");
  EXPECT_EQ(conversions, 4);
  field.Store(Counted{}, StateSet | StateNull, multierr::New("gone"));
  DataRes failed = GetOrComputeReply(&field, types::String(), compute);
  EXPECT_EQ(failed.error(), "gone");
  EXPECT_EQ(failed.data().type(), types::String().bytes());
  EXPECT_EQ(calls, 1);

  // An assignment while the value is computed is what the reply shows.
  Field assigned;
  DataRes res = GetOrComputeReply(&assigned, types::String(), [&]() -> std::pair<Counted, multierr::Error> {
    assigned = Field(Counted{"assigned"}, StateSet, {});
    return {Counted{"computed"}, {}};
  });
  EXPECT_EQ(TextOf(res), "assigned");
  EXPECT_EQ(TextOf(GetOrComputeReply(&assigned, types::String(), compute)), "assigned");
}

TEST(TValueTest, AReplyNotReadyIsNotKept) {
  Text field;
  bool ready = false;
  auto compute = [&]() -> Computed {
    if (!ready) return {"", NotReady()};
    return {"done", {}};
  };
  EXPECT_EQ(GetOrComputeReply(&field, types::String(), compute).ByteSizeLong(), 0u);
  EXPECT_EQ(GetOrComputeReply(&field, types::String(), compute).ByteSizeLong(), 0u);
  ready = true;
  EXPECT_EQ(TextOf(GetOrComputeReply(&field, types::String(), compute)), "done");
}

TEST(TValueTest, AReplyFollowsStoresFromOtherThreads) {
  Text field("v0", StateSet, {});
  auto never = []() -> Computed { return {"computed", {}}; };
  constexpr int kStores = 2000;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 1; i <= kStores; ++i) field.Store("v" + std::to_string(i), StateSet, {});
    done = true;
  });
  std::thread reader([&] {
    int last = 0;
    while (!done) {
      std::string text = TextOf(GetOrComputeReply(&field, types::String(), never));
      int seen = std::stoi(text.substr(1));
      EXPECT_GE(seen, last) << "a reply older than one read before";
      last = seen;
    }
  });
  writer.join();
  reader.join();
  EXPECT_EQ(TextOf(GetOrComputeReply(&field, types::String(), never)), "v" + std::to_string(kStores));
}

TEST(TValueTest, RawToTValueTable) {
  auto [null, null_ok] = RawToTValue<std::string>(llx::Value(), multierr::New("e"));
  EXPECT_TRUE(null_ok);
  EXPECT_EQ(null.State(), StateSet | StateNull);
  EXPECT_EQ(null.Error().Text(), "e");

  auto [text, text_ok] = RawToTValue<std::string>(llx::Value::Text("t"), {});
  EXPECT_TRUE(text_ok);
  EXPECT_EQ(text.State(), StateSet);
  EXPECT_EQ(text.Data(), "t");

  auto [number, number_ok] = RawToTValue<std::string>(llx::Value::Int(1), multierr::New("dropped"));
  EXPECT_FALSE(number_ok);
  EXPECT_EQ(number.State(), 0);
  EXPECT_FALSE(number.Error());

  auto [any, any_ok] = RawToTValue<llx::Value>(llx::Value::Int(1), {});
  EXPECT_TRUE(any_ok);
  EXPECT_EQ(any.Data().as_int(), 1);

  // A rejected assignment leaves the field unset, so the next read computes.
  Text field("old", StateSet, {});
  field = number;
  EXPECT_FALSE(field.IsSet());
  EXPECT_EQ(GetOrCompute(&field, []() -> Computed { return {"fresh", {}}; }).Data(), "fresh");
}

}  // namespace
}  // namespace plugin
