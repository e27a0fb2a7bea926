/*
 * Covers the list members that need no block: indexing, ends, size, order, flattening, joining and
 * membership. Most tests are tables of a receiver, its arguments and the expected outcome in
 * Describe's text form, run through RunRow on a fresh FakeExecutor. That text tells apart a null,
 * a value carrying an error, a failed call and a call still waiting. Flattening and joining are
 * also run against the executor's build bounds, and membership against a plain search on random
 * lists. The random lists come from a fixed seed, and their sizes vary so that either side can be
 * the longer one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "collection_testing.h"
#include "llx/builtins/collections.h"
#include "llx/primitive.h"
#include "set_testing.h"

namespace llx::builtins {
namespace {

namespace code = types::code;
using namespace llx::testing;  // NOLINT: the value builders

// Puts the arguments into the call exactly as given, so that a case can hand over a reference, a
// wrong type or none at all. The executor belongs to the caller, which inspects it afterwards.
Outcome Index(FakeExecutor& e, const RawDataPtr& list, std::vector<Primitive> args) {
  return RunRow(e, code::Array, "[]", list, CallWith("[]", std::move(args)));
}

TEST(ArrayMembers, Index) {
  // The extremes test the index arithmetic: negating the smallest int64, for example, would
  // overflow. Both must end in the ordinary out-of-bound message.
  const int64_t lo = std::numeric_limits<int64_t>::min();
  const int64_t hi = std::numeric_limits<int64_t>::max();
  const std::string oob = "fails: array index out of bound (trying to access element ";
  // The message quotes the index as written, not as converted, and the highest valid index. For
  // three elements that is 2, and for an empty list -1.
  struct Case {
    std::string what;
    RawDataPtr list;
    std::vector<Primitive> args;
    std::string want;
  } cases[] = {
      {"-1", Ints({10, 20, 30}), {IntPrimitive(-1)}, "int 30"},
      {"-3", Ints({10, 20, 30}), {IntPrimitive(-3)}, "int 10"},
      {"0", Ints({10, 20, 30}), {IntPrimitive(0)}, "int 10"},
      {"-4", Ints({10, 20, 30}), {IntPrimitive(-4)}, oob + "-4, max: 2)"},
      {"3", Ints({10, 20, 30}), {IntPrimitive(3)}, oob + "3, max: 2)"},
      {"smallest int", Ints({10, 20, 30}), {IntPrimitive(lo)}, oob + "-9223372036854775808, max: 2)"},
      {"largest int", Ints({10, 20, 30}), {IntPrimitive(hi)}, oob + "9223372036854775807, max: 2)"},
      {"empty list", Ints({}), {IntPrimitive(0)}, oob + "0, max: -1)"},
      {"null list", NullList(code::Int), {IntPrimitive(5)}, "null int"},
      {"null list, no argument", NullList(code::Int), {}, "null int"},
      {"a ref", Ints({10}), {Ref(FakeExecutor::ArgRef(0))}, "fails: called [] with wrong type ref"},
      {"a string", Ints({10}), {StringPrimitive("0")}, "fails: called [] with wrong type string"},
      {"no argument", Ints({10}), {}, "fails: Called [] with 0 arguments, only 1 supported."},
      {"two", Ints({10}), {IntPrimitive(0), IntPrimitive(1)}, "fails: called [] with 2 arguments, only 1 supported."},
      {"not a list",
       Odd(ListOf(code::Int), Value::Int(3)),
       {IntPrimitive(0)},
       "fails: failed to typecast []int into array"},
  };
  // A negative index counts from the end: with three elements, -1 means 3 - 1 = 2 and gives 30, -3
  // means 0 and gives 10, and -4 falls below 0. A null list answers null before the arguments are
  // looked at, even when there are none.
  for (const Case& c : cases) {
    FakeExecutor e;
    EXPECT_EQ(Describe(Index(e, c.list, c.args)), c.want) << c.what;
    EXPECT_TRUE(e.Resolutions().empty()) << c.what << ": the index is never resolved";
  }
}

TEST(ArrayMembers, EndsSizeAndOrder) {
  RawDataPtr abc = Strings({"a", "b", "c"});
  RawDataPtr odd = Odd(ListOf(code::String), Value::Text("x"));
  // A null list that carries an error. "length" and "reverse" must pass "lost" on instead of
  // giving a plain null.
  RawDataPtr null_with_error = NewRawData(ListOf(code::String), {}, multierr::New("lost"));
  // The members differ on bad receivers. For a value that is no list, "reverse" returns a value
  // carrying an error while the others fail the call. For a null list, "notEmpty" says false, but
  // "length" stays null.
  struct Case {
    std::string id;
    RawDataPtr list;
    std::string want;
  } cases[] = {
      {"first", abc, "string \"a\""},
      {"last", abc, "string \"c\""},
      {"first", Strings({}), "null string"},
      {"last", Strings({}), "null string"},
      {"first", NullList(code::String), "null string"},
      {"last", odd, "fails: failed to typecast []string into array"},
      {"length", abc, "int 3"},
      {"length", NullList(code::String), "null int"},
      {"length", null_with_error, "int error: lost"},
      {"length", odd, "fails: failed to typecast []string into array"},
      {"notEmpty", abc, "true"},
      {"notEmpty", Strings({}), "false"},
      {"notEmpty", NullList(code::String), "false"},
      {"notEmpty", odd, "fails: failed to typecast []string into array"},
      {"reverse", abc, "[]string [\"c\",\"b\",\"a\"]"},
      {"reverse", null_with_error, "[]string error: lost"},
      {"reverse", odd, "[]string error: incorrect type, no array data found"},
  };
  for (const Case& c : cases) {
    FakeExecutor e;
    EXPECT_EQ(Describe(RunRow(e, code::Array, c.id, c.list, FakeExecutor::Call(c.id, 0))), c.want) << c.id;
  }
  FakeExecutor e;
  // Four characters are just "true", without a type name in front.
  EXPECT_EQ(Describe(RunRow(e, code::Array, "notEmpty", abc, FakeExecutor::Call("notEmpty", 0))).size(), 4u);
  // The answer must be the shared true value itself, not a newly built one.
  EXPECT_EQ(RunRow(e, code::Array, "notEmpty", abc, FakeExecutor::Call("notEmpty", 0)).value, BoolTrueData());
  EXPECT_EQ(abc->String(), "[\"a\",\"b\",\"c\"]") << "the receiver is never changed";
}

TEST(ArrayMembers, Flat) {
  const types::Type ints2 = types::Array(ListOf(code::Int));
  RawDataPtr nested = List(ints2, {Value::List(ValueList{Value::Int(1), Value::Int(2)}), Value::List(ValueList{}),
                                   Value::List(ValueList{Value::Int(3)})});
  // Mixes plain elements with a nested list, which only a list of any can hold. Plain elements
  // stay in their place between the spliced ones.
  RawDataPtr anys = List(ListOf(code::Any), {Value::Int(1), Value::List(ValueList{Value::Int(2)}), Value::Int(3)});
  FakeExecutor e;
  auto flat = [&](const RawDataPtr& l) {
    return Describe(RunRow(e, code::Array, "flat", l, FakeExecutor::Call("flat", 0)));
  };
  // The empty inner list leaves no trace, and the result type loses its nesting along with the
  // values: [][]int becomes []int.
  EXPECT_EQ(flat(nested), "[]int [1,2,3]");
  Outcome any_flat = RunRow(e, code::Array, "flat", anys, FakeExecutor::Call("flat", 0));
  ASSERT_TRUE(any_flat.value);
  EXPECT_EQ(any_flat.value->Type, ListOf(code::Any));
  EXPECT_TRUE(NativeEqual(any_flat.value->value, Value::List(ValueList{Value::Int(1), Value::Int(2), Value::Int(3)})));
  EXPECT_EQ(flat(Ints({4, 5})), "[]int [4,5]");
  Outcome bare = RunRow(e, code::Array, "flat", List(types::Array(types::Type::FromByte(code::Array)), {}),
                        FakeExecutor::Call("flat", 0));
  ASSERT_TRUE(bare.value);
  EXPECT_EQ(bare.value->Type, ListOf(code::Any)) << "a bare list type on the way ends in any";
  EXPECT_EQ(flat(NullList(code::Int)), "null []int");
  // A receiver that is no list keeps its own type and gains an error; the call does not fail.
  EXPECT_EQ(flat(Odd(ints2, Value::Int(1))), "[][]int error: incorrect type, no array data found");

  // Ten thousand levels: nothing recurses on the machine's stack.
  Value deep = Value::List(ValueList{Value::Int(7)});
  // Each round wraps the value so far, so the outermost list starts with 9999 and the innermost
  // holds only 7. Flattened, that is 10000 loop numbers plus the 7, or 10001 values, from 9999
  // down to 0 and then 7.
  for (int i = 0; i < 10000; ++i) deep = Value::List(ValueList{Value::Int(i), deep});
  ValueList all = flatten(deep);
  ASSERT_EQ(all.size(), 10001u);
  EXPECT_EQ(*all.front().if_int(), 9999);
  EXPECT_EQ(*all.back().if_int(), 7);
  // A value that is no list comes back as a list of one.
  EXPECT_EQ(flatten(Value::Int(3)).size(), 1u);
  // Taken apart from the top: releasing the whole at once would recurse as
  // deep as it is nested.
  while (const ValueList* l = deep.if_list()) {
    // The innermost list holds only the 7 and has no second element, so the loop ends here.
    if (l->size() < 2) break;
    // The inner value lives in the list that deep holds, so it needs its own variable before deep
    // is overwritten.
    Value inner = (*l)[1];
    deep = std::move(inner);
  }
}

TEST(ArrayMembers, FlatIsHeldToTheBoundOfValuesItWalks) {
  // [[1, 2], [1, 2]], one list held twice, is walked as seven values
  // written out (the flat list holds five): within a bound of seven only.
  const Value pair = Value::List({Value::Int(1), Value::Int(2)});
  // The seven are the outer list, two pair lists and four ints. Sharing the pair gives no
  // discount: it counts once for each place it appears in.
  for (uint64_t bound : {7u, 6u}) {
    FakeExecutor e;
    e.build_bounds.nodes = bound;
    EXPECT_EQ(Describe(RunRow(e, code::Array, "flat", List(types::Array(ListOf(code::Int)), {pair, pair}),
                              FakeExecutor::Call("flat", 0))),
              bound == 7 ? "[]int [1,2,1,2]" : "fails: value is made of more than 6 values");
  }
}

TEST(ArrayMembers, Join) {
  // The separator counts only when there is exactly one argument and the list has elements. With
  // two arguments the parts are joined with nothing between them, and an empty list gives an empty
  // text even for an int separator. A null receiver reports its own error without needing a
  // separator at all.
  struct Case {
    std::string what;
    RawDataPtr list;
    int args;
    Answer sep;
    std::string want;
  } cases[] = {
      {"comma", Strings({"a", "b"}), 1, Gives(StringData(",")), "string \"a,b\""},
      {"no separator", Strings({"a", "b"}), 0, {}, "string \"ab\""},
      {"two arguments: none", Strings({"a", "b"}), 2, Gives(StringData(",")), "string \"ab\""},
      {"ints", Ints({1, 2}), 1, Gives(StringData("-")), "string \"1-2\""},
      {"null separator", Strings({"a"}), 1, Gives(NullData(types::String())),
       "fails: separator provided to join() must be a string"},
      {"int separator", Strings({"a"}), 1, Gives(IntData(1)), "fails: separator provided to join() must be a string"},
      {"empty list, odd separator", Strings({}), 1, Gives(IntData(1)), "string \"\""},
      {"pending separator", Strings({"a"}), 1, Awaits(77), "awaits 77"},
      {"separator on its way", Strings({"a"}), 1, NothingYet(), "later"},
      {"failed separator", Strings({"a"}), 1, Fails("gone"), "fails: gone"},
      {"null list", NewRawData(ListOf(code::String), {}, multierr::New("lost")), 1, {}, "string error: lost"},
      {"not a list",
       Odd(ListOf(code::String), Value::Int(1)),
       0,
       {},
       "[]string error: incorrect type, no array data found"},
  };
  for (const Case& c : cases) {
    FakeExecutor e;
    e.Arg(0, c.sep);
    EXPECT_EQ(Describe(RunRow(e, code::Array, "join", c.list, FakeExecutor::Call("join", c.args))), c.want) << c.what;
  }
}

TEST(ArrayMembers, JoinIsHeldToTheBounds) {
  // Each list joined at bounds of exactly its values written out and its
  // text's length, then with one of them one less.
  const Value pair = Value::List({Value::Int(1), Value::Int(2)});
  // The exact bounds are values first, then text bytes. "ab--cd--e" needs the list and three
  // texts, 4 values, and 5 + 4 = 9 bytes. The second case counts two lists, "x" and two ints, 5
  // values, and 1 + 11 = 12 bytes. The third counts the outer list and the pair twice, 1 + 3 + 3 =
  // 7 values, and 2 * 11 = 22 bytes.
  struct Case {
    std::string what;
    RawDataPtr list;
    std::string sep, text;
    BuildBounds exact;
    bool of_text;  // the bound that refuses it at one less
  } cases[] = {
      {"texts and separators", Strings({"ab", "cd", "e"}), "--", "ab--cd--e", {4, 9}, true},
      {"a list written out", List(ListOf(code::Any), {Value::Text("x"), pair}), "", "x[]any{1, 2}", {5, 12}, true},
      {"one list held twice", List(ListOf(code::Any), {pair, pair}), "", "[]any{1, 2}[]any{1, 2}", {7, 22}, false},
  };
  for (const Case& c : cases) {
    for (bool within : {true, false}) {
      FakeExecutor e;
      // Set afresh on each pass, because the branches below lower one of the bounds.
      e.build_bounds = c.exact;
      std::string want = "string \"" + c.text + "\"";
      if (!within && c.of_text) {
        // The decrement does two jobs: it tightens the bound for the run below and gives the
        // number that the message must quote. It has to happen before RunRow.
        want = "fails: value is a text of more than " + std::to_string(--e.build_bounds.text_bytes) + " bytes";
      } else if (!within) {
        want = "fails: value is made of more than " + std::to_string(--e.build_bounds.nodes) + " values";
      }
      e.Arg(0, Gives(StringData(c.sep)));
      EXPECT_EQ(Describe(RunRow(e, code::Array, "join", c.list, FakeExecutor::Call("join", 1))), want) << c.what;
    }
  }
}

// A joined text is a value: an element of any length is written whole, and
// a list too large written out fails the call instead of being cut.
TEST(ArrayMembers, JoinWritesElementsWhole) {
  ValueList ints;
  std::string written = "[]any{";
  for (int64_t i = 0; i < 200000; ++i) {
    ints.push_back(Value::Int(i));
    if (i > 0) written += ", ";
    written += std::to_string(i);
  }
  written += "}";
  // Makes sure that the expected text is over 1 MiB, so that a limit of that size on written
  // elements would show.
  ASSERT_GT(written.size(), size_t{1} << 20);
  const Value long_list = Value::List(std::move(ints));
  FakeExecutor e;
  e.Arg(0, Gives(StringData("|")));
  Outcome joined = RunRow(e, code::Array, "join", List(ListOf(code::Any), {long_list, Value::Text("end")}),
                          FakeExecutor::Call("join", 1));
  ASSERT_TRUE(joined.value) << Describe(joined);
  ASSERT_NE(joined.value->value.if_text(), nullptr) << Describe(joined);
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts, each over a megabyte, on
  // a mismatch.
  EXPECT_TRUE(*joined.value->value.if_text() == written + "|end")
      << "a text of " << joined.value->value.as_text().size() << " bytes";

  // Each level holds the one below twice: 2^levels ints written out.
  auto shared = [](int levels) {
    // Written out, n levels hold 2^(n+1) - 1 values, lists included, though only n lists are
    // built. This makes a huge value cheap to set up.
    Value v = Value::Int(1);
    for (int i = 0; i < levels; ++i) v = Value::List({v, v});
    return v;
  };
  // Three elements each within the bound pass it together.
  const Value within = shared(22);  // 2^23 - 1 values
  // The bound is 2^24 = 16777216 values. One element of 25 levels exceeds it alone with 2^26 - 1.
  // An element of 22 levels has 8388607, so two with the outer list come to 16777215 and still
  // fit, and the third goes over. The count must therefore run on across elements.
  for (const ValueList& elements : {ValueList{shared(25)}, ValueList{within, within, within}}) {
    Outcome o = RunRow(e, code::Array, "join", List(ListOf(code::Any), elements), FakeExecutor::Call("join", 1));
    EXPECT_EQ(o.error.Text(), "value is made of more than 16777216 values") << elements.size() << " elements";
    // Nothing partial may come back beside the error.
    EXPECT_FALSE(o.value) << elements.size() << " elements";
  }
}

// "in" asks whether every receiver element is a text found in the argument. "notIn" is its exact
// opposite when there is an answer, while failures, errors and waiting are the same for both. An
// empty receiver is in any argument, even an int, but not in a null list.
TEST(ArrayMembers, InAndNotIn) {
  // The text "a" would be found, so the int alone decides this case.
  RawDataPtr mixed = List(ListOf(code::Any), {Value::Text("a"), Value::Int(1)});
  struct Case {
    std::string what;
    RawDataPtr list;
    Answer arg;
    std::string in, not_in;
  } cases[] = {
      {"all found", Strings({"b", "a"}), Gives(Strings({"a", "b"})), "true", "false"},
      {"one missing", Strings({"a", "c"}), Gives(Strings({"a", "b"})), "false", "true"},
      {"an int element", mixed, Gives(Strings({"a", "b"})), "false", "true"},
      {"empty, null argument", Strings({}), Gives(NullList(code::String)), "false", "true"},
      {"empty, any argument", Strings({}), Gives(IntData(3)), "true", "false"},
      {"null argument", Strings({"a"}), Gives(NullList(code::String)), "false", "true"},
      {"not a list", Strings({"a"}), Gives(StringData("a")),
       "fails: incorrect type for argument in `in` call (expected []string)",
       "fails: incorrect type for argument in `in` call (expected []string)"},
      {"null receiver", NewRawData(ListOf(code::String), {}, multierr::New("lost")), Gives(Strings({})),
       "[]string error: lost", "[]string error: lost"},
      {"pending", Strings({"a"}), Awaits(9), "awaits 9", "awaits 9"},
      {"on its way", Strings({"a"}), NothingYet(), "later", "later"},
  };
  for (const Case& c : cases) {
    FakeExecutor e;
    e.Arg(0, c.arg);
    EXPECT_EQ(Describe(RunRow(e, code::Array, "in", c.list, FakeExecutor::Call("in", 1))), c.in) << c.what;
    EXPECT_EQ(Describe(RunRow(e, code::Array, "notIn", c.list, FakeExecutor::Call("notIn", 1))), c.not_in) << c.what;
    // The same answer with a short and a long side both ways round: the
    // argument grows by texts of its own, the receiver by its own elements
    // once more and by texts that the argument grows by too.
    const ValueList* list = SequenceOf(c.list);
    const ValueList* arg = SequenceOf(c.arg.value);
    // Growing needs two real sequences, and the argument is rebuilt below as a list of strings, so
    // cases with any other argument are skipped.
    if (list == nullptr || arg == nullptr || c.arg.value->Type != ListOf(code::String)) continue;
    auto text = [](size_t i) { return Value::Text("grown-" + std::to_string(i)); };
    // Each pair keeps the verdict of its case. Extra argument texts match no receiver element, and
    // repeated receiver elements bring no new miss. Where both sides grow, the argument gets at
    // least the texts that the receiver gets: 50 against 30, then 30 against the same 30 twice. An
    // empty receiver is not repeated, which also avoids a remainder by zero.
    struct Growth {
      ValueList list, arg;
    } growths[] = {
        {*list, Grown(*arg, 40, text)},
        {Grown(*list, list->empty() ? 0 : 40, [&](size_t i) { return (*list)[i % list->size()]; }), *arg},
        {Grown(*list, 30, text), Grown(*arg, 50, text)},
        {Grown(Grown(*list, 30, text), 30, text), Grown(*arg, 30, text)},
    };
    for (const Growth& g : growths) {
      FakeExecutor f;
      f.Arg(0, Gives(List(ListOf(code::String), g.arg)));
      EXPECT_EQ(Describe(RunRow(f, code::Array, "in", List(c.list->Type, g.list), FakeExecutor::Call("in", 1))), c.in)
          << c.what << ", " << g.list.size() << " against " << g.arg.size();
    }
  }
}

// "in" on random lists against the search written out element by element:
// every receiver element is a text that some argument text equals.
TEST(ArrayMembers, InAgreesWithTheSearchOnMixedLists) {
  // The first five entries are texts, and drawing with five kinds relies on that order. The bytes
  // "a" look like the text "a" but must not match it, and the last entry is a null value.
  const ValueList pool = {Value::Text("a"), Value::Text("a"),  Value::Text("b"), Value::Text(""),
                          Value::Text("c"), Value::Bytes("a"), Value::Int(1),    Value()};
  // The fixed seed draws the same lists on each run with the same library, so a failing round can
  // be repeated.
  std::mt19937_64 gen(5);
  std::uniform_int_distribution<size_t> pick(0, pool.size() - 1);
  auto draw = [&](size_t max, size_t kinds) {
    // The length is drawn too and can be 0, so empty receivers and empty arguments also come up.
    ValueList out(std::uniform_int_distribution<size_t>(0, max)(gen));
    for (Value& v : out) v = pool[pick(gen) % kinds];
    return out;
  };
  // The plain search to compare with. An element that is no text is never found, even if the
  // argument holds an equal one, and an empty receiver gives true.
  auto search = [](const ValueList& list, const ValueList& arg) {
    for (const Value& v : list) {
      bool found = false;
      for (const Value& a : arg) found = found || (v.if_text() && a.if_text() && *v.if_text() == *a.if_text());
      if (!found) return false;
    }
    return true;
  };
  auto in = [](const ValueList& list, const ValueList& arg) {
    FakeExecutor e;
    // The argument is declared a list of strings although it can hold ints, bytes and nulls, so
    // the answer has to come from the elements' kinds, not from the declared type.
    e.Arg(0, Gives(List(ListOf(code::String), arg)));
    return Describe(RunRow(e, code::Array, "in", List(ListOf(code::Any), list), FakeExecutor::Call("in", 1)));
  };
  for (int round = 0; round < 500; ++round) {
    // Receivers mostly of texts, so that "true" comes up too.
    ValueList list = draw(4, round % 3 == 0 ? pool.size() : 5);
    ValueList arg = draw(10, pool.size());
    EXPECT_EQ(in(list, arg), search(list, arg) ? "true" : "false") << "round " << round;
  }
  // A short and a long side both ways round, over enough texts that a long
  // side's are grouped in a table: receivers drawn from the texts (true
  // when the argument holds every one drawn), now and then with another
  // element among them.
  ValueList texts;
  for (int i = 0; i < 40; ++i) texts.push_back(Value::Text("t" + std::to_string(i)));
  // The texts together with the whole pool. Arguments are always drawn from this list, and
  // receivers on every fourth round, so that elements other than texts turn up on both sides.
  ValueList with_others = texts;
  with_others.insert(with_others.end(), pool.begin(), pool.end());
  for (Sides sides : kSides) {
    for (int round = 0; round < RoundsFor(sides); ++round) {
      ValueList list = DrawN(round % 4 == 0 ? with_others : texts, sides.list, gen);
      ValueList arg = DrawN(with_others, sides.arg, gen);
      EXPECT_EQ(in(list, arg), search(list, arg) ? "true" : "false")
          << sides.list << " against " << sides.arg << ", round " << round;
    }
  }
  // Texts whose groups fill tables large enough to be probed ahead, the
  // longer side on either side, and a long receiver against a few grouped
  // or not: every one found, or all but one, a missing text or an element
  // that is no text, first, in the middle or last.
  ValueList many;
  for (int i = 0; i < 24000; ++i) many.push_back(Value::Text("n" + std::to_string(i)));
  // Shuffled so that the argument, a prefix of this list, is not in the order in which the texts
  // were numbered.
  std::shuffle(many.begin(), many.end(), gen);
  for (Sides sides : {Sides{20000, 24000}, Sides{24000, 20000}, Sides{20000, 12}, Sides{20000, 3}}) {
    const ValueList arg(many.begin(), many.begin() + static_cast<std::ptrdiff_t>(sides.arg));
    // Drawn from the argument itself, so every element is found by construction. 20000 draws from
    // 12 or 3 texts must also repeat many of them.
    ValueList list = DrawN(arg, sides.list, gen);
    EXPECT_EQ(in(list, arg), "true") << sides.list << " against " << sides.arg;
    for (size_t place : DecidingPlaces(list.size())) {
      // A place equal to the size stands for no odd element, and writing there would go past the
      // end.
      if (place == list.size()) continue;  // every one found, as above
      for (const Value& odd : {Value::Text("missing"), Value::Int(1)}) {
        // A fresh copy each time leaves exactly one odd element, so the answer hangs on that place
        // alone. "missing" cannot be in the argument, whose texts are all "n" and a number.
        ValueList with_odd = list;
        with_odd[place] = odd;
        EXPECT_EQ(in(with_odd, arg), "false")
            << sides.list << " against " << sides.arg << ", " << odd.KindName() << " at " << place;
      }
    }
  }
}

}  // namespace
}  // namespace llx::builtins
