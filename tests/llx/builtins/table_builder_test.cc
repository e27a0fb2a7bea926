/*
 * Checks how row keys are spelled, how a builder collects rows by type family, and what the table
 * made by Freeze finds or refuses. Lookup failures are pinned to their exact texts, because they
 * tell an unknown type from an unknown function. The last test covers how a block's results turn
 * into truth, success and a block value. The builder tests use a handler that is stored but not
 * run.
 */
#include <string>

#include <gtest/gtest.h>

#include "llx/builtins/executor.h"
#include "llx/builtins/table.h"

namespace llx::builtins {
namespace {

// Has the signature a row needs and returns an empty outcome; the tests only look rows up, so its
// result does not matter.
Outcome Nothing(Executor&, const RawDataPtr&, const Chunk&, uint64_t) { return {}; }

TEST(TableBuilder, KeysSpellTheirParts) {
  // A type stands in a key as its raw code bytes: an operator on an array of int is "==" followed
  // by 0x19 and 0x05. Elem puts the element's code in front of the operator as well.
  EXPECT_EQ(Op("==", types::code::Int), std::string("==\x05"));
  EXPECT_EQ(Op("==", types::Array(types::Int())), std::string("==\x19\x05"));
  EXPECT_EQ(Elem(types::code::Int, "==", types::Array(types::Int())), std::string("\x05==\x19\x05"));
  EXPECT_EQ(Prefixed(types::code::Resource, "parse.date"), std::string("\x1b"
                                                                       "parse.date"));
  // The code of Unset is a zero byte, so the expected string needs its length of 3; without it the
  // literal would end at the zero and compare as "==" alone.
  EXPECT_EQ(Op("==", types::code::Unset), std::string("==\0", 3));
}

TEST(TableBuilder, RowsAreFoundByFamilyAndKey) {
  TableBuilder t;
  // Row returns something that takes further rows, so a family is filled in one chain. The label
  // and the result type may be left out, as for inRange.
  t.Family(types::code::Int).Row(Op("+", types::code::Int), Nothing, "+", types::Int()).Row(Name("inRange"), Nothing);
  t.Family(types::code::Array)
      .Compiled(
          Name("=="),
          [](const types::Type&, const types::Type&) { return multierr::Result<std::string>(std::string("==")); },
          Nothing, "==");
  // Has is asked of the builder, before Freeze, so a key can be checked while the table is still
  // being filled.
  EXPECT_TRUE(t.Has(types::code::Int, "inRange"));
  auto table = t.Freeze();
  EXPECT_EQ(table->Count(types::code::Int), 2u);
  // Two int rows and one array row; without a family Count adds up the whole table.
  EXPECT_EQ(table->Count(), 3u);
  const chunkHandlerV2* row = table->Find(types::code::Int, Op("+", types::code::Int));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->Label, "+");
  EXPECT_EQ(row->Typ, types::Int());
  EXPECT_TRUE(row->f);
  EXPECT_TRUE(table->Find(types::code::Array, "==")->Compiler);
  // Float was never added as a family, and the lookup answers null just as it does for a missing
  // key.
  EXPECT_EQ(table->Find(types::code::Float, "+"), nullptr);
}

// The frozen table answers from its own index: every row of every family
// must be found there as the same row, and keys that differ by one byte,
// the empty key and keys of other families must not.
TEST(TableBuilder, TheFrozenIndexFindsEveryRowAndNothingElse) {
  TableBuilder t;
  // The family handle is kept and reused, so all 1000 rows land in the same family over separate
  // statements.
  auto ints = t.Family(types::code::Int);
  for (int i = 0; i < 1000; ++i) ints.Row("k" + std::to_string(i), Nothing, std::to_string(i));
  t.Family(types::code::Bool);  // a family without rows
  auto table = t.Freeze();
  for (int i = 0; i < 1000; ++i) {
    const chunkHandlerV2* row = table->Find(types::code::Int, "k" + std::to_string(i));
    ASSERT_NE(row, nullptr) << i;
    EXPECT_EQ(row->Label, std::to_string(i));
  }
  // Near misses of real keys: the bare prefix, one number past the last key k999, another letter
  // case and a trailing space.
  for (const char* missing : {"", "k", "k1000", "k-1", "K1", "k1 "}) {
    EXPECT_EQ(table->Find(types::code::Int, missing), nullptr) << missing;
  }
  EXPECT_EQ(table->Find(types::code::Bool, "k1"), nullptr);
  EXPECT_EQ(table->Find(types::code::Float, "k1"), nullptr);

  const BuiltinTable& all = BuiltinFunctionsV2();
  size_t found = 0;
  all.ForEachRow([&](char family, const std::string& key, const chunkHandlerV2& row) {
    // Compares addresses, so an equal copy of the row would not pass.
    EXPECT_EQ(all.Find(family, key), &row) << int(family) << " " << key;
    ++found;
  });
  EXPECT_EQ(found, all.Count());
}

TEST(TableBuilder, LookupErrorsNameTypeAndFunction) {
  TableBuilder t;
  t.Family(types::code::Int).Row(Name("inRange"), Nothing);
  auto table = t.Freeze();
  EXPECT_TRUE(BuiltinFunctionV2(types::Int(), "inRange", table.get()).ok());
  // Score and any have no family here, so the error speaks of the type; int has one but lacks
  // "length", so the error names the function. The code 0x7f has no name and is printed as a hex
  // number.
  struct Case {
    types::Type type;
    std::string id, error;
  } cases[] = {
      {types::Score(), "x", "cannot find functions for type 'score' (called 'x')"},
      {types::Any(), "length", "cannot find functions for type 'any' (called 'length')"},
      {types::Int(), "length", "cannot find function 'length' for type 'int'"},
      {types::Type(std::string("\x7f")), "y", "cannot find functions for type '?type 0x7f?' (called 'y')"},
  };
  for (const auto& c : cases) {
    auto r = BuiltinFunctionV2(c.type, c.id, table.get());
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error().Text(), c.error);
  }
  // A type without any code byte must fail as an ordinary error too; its text is left open.
  EXPECT_FALSE(BuiltinFunctionV2(types::Type(), "x", table.get()).ok());
}

TEST(TableBuilderDeathTest, ADuplicateKeyAborts) {
  // The block runs in a child process, so the abort does not end the test run, and the text is
  // matched against what the child wrote to stderr.
  EXPECT_DEATH(
      {
        TableBuilder t;
        t.Family(types::code::Int).Row(Name("inRange"), Nothing).Row(Name("inRange"), Nothing);
      },
      "stands twice in the family of int");
}

RawDataPtr Bool(bool b) { return NewRawData(types::Bool(), Value::Bool(b)); }

TEST(BlockCallResult, TruthSuccessAndBlockValue) {
  // With no entrypoints nothing speaks against the block, so it is truthy. The second part of the
  // verdict is false because no entry decided it, and that is why __s becomes nil further down.
  arrayBlockCallResult none;
  EXPECT_TRUE(isTruthy(none));
  EXPECT_EQ(isSuccess(none), (Verdict{true, false}));

  arrayBlockCallResult mixed;
  mixed.entrypoints["a"] = Bool(true);
  mixed.entrypoints["b"] = Bool(false);
  EXPECT_FALSE(isTruthy(mixed));
  EXPECT_EQ(isSuccess(mixed), (Verdict{false, true}));

  arrayBlockCallResult good;
  good.entrypoints["a"] = Bool(true);
  good.datapoints["d"] = NewRawData(types::Int(), Value::Int(7));
  good.datapoints["a"] = Bool(true);
  EXPECT_TRUE(isTruthy(good));
  EXPECT_EQ(isSuccess(good), (Verdict{true, true}));

  RawDataPtr v = toRawData(good);
  ASSERT_EQ(v->Type, types::Block());
  const ValueMap& m = v->value.as_map();
  // The key "a" is both an entrypoint and a datapoint but counts once, which gives 2 keys plus the
  // two added ones.
  EXPECT_EQ(m.size(), 4u);  // a, d, __t, __s
  EXPECT_EQ(*m.Find("d")->as_data().value.if_int(), 7);
  EXPECT_TRUE(m.Find("__t")->as_data().value.as_bool());
  EXPECT_TRUE(m.Find("__s")->as_data().value.as_bool());

  RawDataPtr empty = toRawData(none);
  EXPECT_EQ(empty->value.as_map().Find("__s")->as_data().Type, types::Nil());
  EXPECT_TRUE(empty->value.as_map().Find("__s")->as_data().value.is_none());
}

}  // namespace
}  // namespace llx::builtins
