/*
 * Calls the string and string slice rows with a fake executor and compares what comes back,
 * written out as text, with the expected text. A case names a row key, a receiver and the answers
 * its arguments give; Invoke runs the row, and Show turns the outcome into one string, so that
 * values, nulls, errors and unfinished calls are all compared alike. Larger tests check case
 * mapping and camelcase on long and random texts, where the expected text is built by simpler
 * means. The rest hold list results to the executor's bound on values and call some handlers
 * directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <re2/re2.h>

#include "llx/builtins/kit_operands.h"
#include "llx/builtins/kit_text.h"
#include "llx/builtins/row_call.h"
#include "llx/builtins/string_methods.h"
#include "llx/builtins/table.h"
#include "llx/primitive.h"
#include "llx/testing/fake_executor.h"
#include "llx/testing/values.h"

namespace llx::builtins {
namespace {

namespace code = types::code;
using namespace llx::testing;  // NOLINT: the value builders

RawDataPtr Texts(std::vector<std::string> texts) {
  ValueList l;
  for (auto& t : texts) l.push_back(Value::Text(std::move(t)));
  return ListOf(types::String(), std::move(l));
}
// Types any value as a dict, so a row sees the dict type on the outside and must look at the kind
// of the value within.
RawDataPtr DictOf(Value v) { return NewRawData(types::Dict(), std::move(v)); }

// Describe, with a text shown raw ("string a b") and a list of texts
// element by element ("[]string ['a' '' 'b']").
std::string Show(const Outcome& o) {
  // A value that carries an error skips this branch and the list one and goes to Describe, so its
  // error is shown rather than its content. Nulls end there too, as they hold neither a text nor a
  // list, which keeps "null string" apart from the empty text, shown as "string ".
  if (o.value && !o.value->Error && o.value->value.if_text()) {
    return o.value->Type.SafeLabel() + " " + *o.value->value.if_text();
  }
  if (o.value && !o.value->Error && o.value->value.if_list()) {
    std::string s = o.value->Type.SafeLabel() + " [";
    bool first = true;
    for (const Value& v : *o.value->value.if_list()) {
      // An element that is not a text shows as '?', so a list with a wrong element fails its
      // comparison instead of dereferencing null.
      s += (first ? "'" : " '") + (v.if_text() ? *v.if_text() : std::string("?")) + "'";
      first = false;
    }
    return s + "]";
  }
  return Describe(o);
}

using testrows::NameOf;
using testrows::Ran;
// The name is passed apart from the key because a key may end in type bytes, while the messages
// quote the bare name, as in "missing argument 1 of contains".
Ran Invoke(char family, const std::string& key, const std::string& name, const RawDataPtr& bound,
           const std::vector<Answer>& args) {
  return testrows::Invoke(family, key, bound, args, name, Show);
}

Answer S(std::string s) { return Gives(StringData(std::move(s))); }
// An argument that resolves well, to a null of the given type. It differs from one that fails or
// has not arrived: the row gets a value and has to decide what null means.
Answer NullArg(const types::Type& t) { return Gives(NullData(t)); }

TEST(StringMethods, Rows) {
  // The key of a contains row joins the name and the argument's type, so the key a case picks
  // decides which handler runs. The other methods here are found by bare name and check the
  // argument's type themselves. The empty text is contained in "abc", a null one is not.
  const std::string contains_s = Op("contains", code::String);
  const std::string contains_as = Op("contains", types::Array(types::String()));
  // A dict argument is sought by the text of its value: 1.0 is found in "10", so it is written "1"
  // and not "1.0". A bool has no such text and is simply not found.
  const std::string contains_d = Op("contains", code::Dict);
  // An element that cannot match does not end the search: for "a1" and [true, 1.0] the bool is
  // passed over and 1.0, written "1", is found.
  const std::string contains_ad = Op("contains", types::Array(types::Dict()));
  // An int is sought as its decimal text with the sign, so -5 is in "x-5" but not in "x5".
  const std::string contains_i = Op("contains", code::Int);
  // Null elements are passed over: [null, 7] matches "a7" by its second element, and [null] alone
  // gives false.
  const std::string contains_ai = Op("contains", types::Array(types::Int()));
  const std::string contains_r = Op("contains", code::Regex);
  // Patterns are tried in list order and the first match ends the search. So [a, a(] is true, as
  // the broken pattern is not reached, while [a(, a] fails.
  const std::string contains_ar = Op("contains", types::Array(types::Regex()));
  // What a null receiver gives depends on the row: false for contains and in, true for notIn, an
  // empty list for find, and a null of the result's type for the others, such as a null int for
  // length.
  const RawDataPtr null_string = NullData(types::String());
  const std::string bad_pattern = "fails: Failed to compile regular expression: a(";
  // One call of a row and what must come of it.
  struct Case {
    std::string what;
    std::string key;
    RawDataPtr bound;
    // An empty list means a call without arguments. Only trim takes that as a default, cutting
    // white space, where an explicit empty set cuts nothing; contains, in, find and split fail
    // with "missing argument 1".
    std::vector<Answer> args;
    // Errors come in two forms. "fails: " marks a call that returns an error, such as an argument
    // of the wrong type. A type followed by "error: " marks a value that carries one, as for a
    // null separator or cutset; trim gives that value its receiver's type, string or dict.
    std::string want;
    // How many arguments the row asked for. It is 0 where a null receiver settles the answer, and
    // those cases pass a failing argument so that asking for it would show. It is 1 even when the
    // argument fails, is awaited or is not there yet.
    size_t resolved;
  } cases[] = {
      // contains, single values
      {"abc contains ''", contains_s, StringData("abc"), {S("")}, "true", 1},
      {"abc contains bc", contains_s, StringData("abc"), {S("bc")}, "true", 1},
      {"abc contains x", contains_s, StringData("abc"), {S("x")}, "false", 1},
      // A part longer than 256 bytes is sought in another way.
      {"contains a long part",
       contains_s,
       StringData(std::string(400, 'a') + "baa"),
       {S(std::string(300, 'a') + "b")},
       "true",
       1},
      {"lacks a long part",
       contains_s,
       StringData(std::string(1000, 'a')),
       {S(std::string(300, 'a') + "b")},
       "false",
       1},
      {"contains a part longer than itself", contains_s, StringData("ab"), {S(std::string(300, 'a'))}, "false", 1},
      {"abc contains null", contains_s, StringData("abc"), {NullArg(types::String())}, "false", 1},
      {"null contains", contains_s, null_string, {Fails("boom")}, "false", 0},
      {"contains failing", contains_s, StringData("abc"), {Fails("boom")}, "fails: boom", 1},
      {"contains pending", contains_s, StringData("abc"), {Awaits(77)}, "awaits 77", 1},
      {"contains nothing yet", contains_s, StringData("abc"), {NothingYet()}, "later", 1},
      {"contains missing", contains_s, StringData("abc"), {}, "fails: missing argument 1 of contains", 0},
      {"a1b contains 1", contains_i, StringData("a1b"), {Gives(IntData(1))}, "true", 1},
      {"x-5 contains -5", contains_i, StringData("x-5"), {Gives(IntData(-5))}, "true", 1},
      {"x5 contains -5", contains_i, StringData("x5"), {Gives(IntData(-5))}, "false", 1},
      {"10 contains dict 1.0", contains_d, StringData("10"), {Gives(DictOf(Value::Float(1.0)))}, "true", 1},
      {"a0.5 contains dict 0.5", contains_d, StringData("a0.5"), {Gives(DictOf(Value::Float(0.5)))}, "true", 1},
      {"a42 contains dict 42", contains_d, StringData("a42"), {Gives(DictOf(Value::Int(42)))}, "true", 1},
      {"a42 contains dict int32 42", contains_d, StringData("a42"), {Gives(DictOf(Value::Int32(42)))}, "true", 1},
      {"ab contains dict text b", contains_d, StringData("ab"), {Gives(DictOf(Value::Text("b")))}, "true", 1},
      {"ab contains dict true", contains_d, StringData("ab"), {Gives(DictOf(Value::Bool(true)))}, "false", 1},
      {"abc contains /b./", contains_r, StringData("abc"), {Gives(RegexData("b."))}, "true", 1},
      {"abc contains /^b/", contains_r, StringData("abc"), {Gives(RegexData("^b"))}, "false", 1},
      {"abc contains bad pattern", contains_r, StringData("abc"), {Gives(RegexData("a("))}, bad_pattern, 1},
      // contains, lists
      {"abc contains [x, c]", contains_as, StringData("abc"), {Gives(Texts({"x", "c"}))}, "true", 1},
      {"abc contains [x, y]", contains_as, StringData("abc"), {Gives(Texts({"x", "y"}))}, "false", 1},
      {"abc contains []", contains_as, StringData("abc"), {Gives(Texts({}))}, "false", 1},
      {"abc contains null list", contains_as, StringData("abc"), {NullArg(types::Array(types::String()))}, "false", 1},
      {"null contains list", contains_as, null_string, {Fails("boom")}, "false", 0},
      {"abc contains [bad, a]",
       contains_ar,
       StringData("abc"),
       {Gives(ListOf(types::Regex(), {Value::Text("a("), Value::Text("a")}))},
       bad_pattern,
       1},
      {"abc contains [a, bad]",
       contains_ar,
       StringData("abc"),
       {Gives(ListOf(types::Regex(), {Value::Text("a"), Value::Text("a(")}))},
       "true",
       1},
      {"a7 contains [null, 7]",
       contains_ai,
       StringData("a7"),
       {Gives(ListOf(types::Int(), {Value(), Value::Int(7)}))},
       "true",
       1},
      {"a7 contains [null]", contains_ai, StringData("a7"), {Gives(ListOf(types::Int(), {Value()}))}, "false", 1},
      {"a1 contains dicts [true, 1.0]",
       contains_ad,
       StringData("a1"),
       {Gives(ListOf(types::Dict(), {Value::Bool(true), Value::Float(1.0)}))},
       "true",
       1},
      {"contains [] given a text",
       contains_as,
       StringData("abc"),
       {S("a")},
       "fails: incorrect type for argument in `contains` call (expected []string)",
       1},
      // a dict holding a text is read like a string
      {"dict abc contains b", contains_s, DictOf(Value::Text("abc")), {S("b")}, "true", 1},
      {"dict 5 contains b",
       contains_s,
       DictOf(Value::Int(5)),
       {S("b")},
       "fails: incorrect internal data type for left operand, expected string",
       0},

      // in, notIn
      {"x in [x, 5]",
       "in",
       StringData("x"),
       {Gives(ListOf(types::String(), {Value::Text("x"), Value::Int(5)}))},
       "true",
       1},
      {"y in [x, 5]",
       "in",
       StringData("y"),
       {Gives(ListOf(types::String(), {Value::Text("x"), Value::Int(5)}))},
       "fails: invalid type in array",
       1},
      {"y notIn []", "notIn", StringData("y"), {Gives(Texts({}))}, "true", 1},
      {"x notIn [x]", "notIn", StringData("x"), {Gives(Texts({"x"}))}, "false", 1},
      {"null in", "in", null_string, {Fails("boom")}, "false", 0},
      {"null notIn", "notIn", null_string, {Fails("boom")}, "true", 0},
      {"x in null", "in", StringData("x"), {NullArg(types::Array(types::String()))}, "false", 1},
      {"x notIn null", "notIn", StringData("x"), {NullArg(types::Array(types::String()))}, "true", 1},
      {"x in a text",
       "in",
       StringData("x"),
       {S("x")},
       "fails: incorrect type for argument in `in` call (expected []string)",
       1},
      {"x notIn 5",
       "notIn",
       StringData("x"),
       {Gives(IntData(5))},
       "fails: incorrect type for argument in `notIn` call (expected []string)",
       1},
      {"in without argument", "in", StringData("x"), {}, "fails: missing argument 1 of in", 0},

      // find
      {"find [0-9]+", "find", StringData("a1b22"), {Gives(RegexData("[0-9]+"))}, "[]string ['1' '22']", 1},
      {"find x*", "find", StringData("ab"), {Gives(RegexData("x*"))}, "[]string ['' '' '']", 1},
      {"find a*", "find", StringData("baaac"), {Gives(RegexData("a*"))}, "[]string ['' 'aaa' '']", 1},
      {"find x* in UTF-8", "find", StringData("é"), {Gives(RegexData("x*"))}, "[]string ['' '']", 1},
      {"find no match", "find", StringData("abc"), {Gives(RegexData("[0-9]"))}, "[]string []", 1},
      {"find bad", "find", StringData("abc"), {Gives(RegexData("a("))}, bad_pattern, 1},
      {"null find", "find", null_string, {Fails("boom")}, "[]string []", 0},
      {"find null", "find", StringData("abc"), {NullArg(types::Regex())}, "[]string []", 1},
      {"find 5",
       "find",
       StringData("abc"),
       {Gives(IntData(5))},
       "fails: incorrect type for argument in `find` call (expected regex)",
       1},
      {"find without argument", "find", StringData("abc"), {}, "fails: missing argument 1 of find", 0},

      // case changes
      {"downcase ÀB", "downcase", StringData("ÀB"), {}, "string àb", 0},
      {"upcase àéî", "upcase", StringData("àéî"), {}, "string ÀÉÎ", 0},
      {"downcase ASCII", "downcase", StringData("Hello, World 42"), {}, "string hello, world 42", 0},
      {"upcase ASCII", "upcase", StringData("Hello, World 42"), {}, "string HELLO, WORLD 42", 0},
      {"downcase invalid UTF-8", "downcase", StringData("A\xff\xc3"), {}, "string a\xef\xbf\xbd\xef\xbf\xbd", 0},
      {"upcase ß stays (simple mapping)", "upcase", StringData("ß"), {}, "string ß", 0},
      {"downcase Kelvin sign", "downcase", StringData("\xe2\x84\xaa"), {}, "string k", 0},
      {"null downcase", "downcase", null_string, {}, "null string", 0},
      {"null dict upcase", "upcase", NullData(types::Dict()), {}, "null dict", 0},
      {"camelcase hello world", "camelcase", StringData("hello world"), {}, "string helloWorld", 0},
      {"camelcase foo-bar_baz", "camelcase", StringData("foo-bar_baz"), {}, "string fooBarBaz", 0},
      {"camelcase a--b", "camelcase", StringData("a--b"), {}, "string aB", 0},
      {"camelcase -abc", "camelcase", StringData("-abc"), {}, "string Abc", 0},
      {"camelcase '  leading'", "camelcase", StringData("  leading"), {}, "string Leading", 0},
      {"camelcase snake", "camelcase", StringData("snake_case_name"), {}, "string snakeCaseName", 0},
      {"camelcase a.b", "camelcase", StringData("a.b"), {}, "string aB", 0},
      {"camelcase Hello world", "camelcase", StringData("Hello world"), {}, "string HelloWorld", 0},
      {"camelcase a-1", "camelcase", StringData("a-1"), {}, "string a-1", 0},
      {"camelcase ab-", "camelcase", StringData("ab-"), {}, "string ab-", 0},
      {"camelcase dz title form", "camelcase", StringData("a \xc7\x86x"), {}, "string a\xc7\x85x", 0},
      {"camelcase é", "camelcase", StringData("x_éa"), {}, "string xÉa", 0},
      {"null camelcase", "camelcase", null_string, {}, "null string", 0},

      // length, lines
      {"length 日本", "length", StringData("日本"), {}, "int 6", 0},
      {"length ''", "length", StringData(""), {}, "int 0", 0},
      {"null length", "length", null_string, {}, "null int", 0},
      {"lines a\\nb\\n", "lines", StringData("a\nb\n"), {}, "[]string ['a' 'b' '']", 0},
      {"lines ''", "lines", StringData(""), {}, "[]string ['']", 0},
      {"lines keeps \\r", "lines", StringData("a\r\nb"), {}, "[]string ['a\r' 'b']", 0},
      {"null lines", "lines", null_string, {}, "null []string", 0},

      // split
      {"split a,,b", "split", StringData("a,,b"), {S(",")}, "[]string ['a' '' 'b']", 1},
      {"split ,a,", "split", StringData(",a,"), {S(",")}, "[]string ['' 'a' '']", 1},
      {"split '' at ,", "split", StringData(""), {S(",")}, "[]string ['']", 1},
      {"split at ::", "split", StringData("a::b"), {S("::")}, "[]string ['a' 'b']", 1},
      {"split at a long separator",
       "split",
       StringData("a" + std::string(300, ':') + "b" + std::string(300, ':')),
       {S(std::string(300, ':'))},
       "[]string ['a' 'b' '']",
       1},
      {"split ab at ''", "split", StringData("ab"), {S("")}, "[]string ['a' 'b']", 1},
      {"split UTF-8 at ''", "split", StringData("日x"), {S("")}, "[]string ['日' 'x']", 1},
      {"split invalid at ''", "split", StringData("a\xff\xe6\x97"), {S("")}, "[]string ['a' '\xff' '\xe6' '\x97']", 1},
      {"split '' at ''", "split", StringData(""), {S("")}, "[]string []", 1},
      {"split null separator",
       "split",
       StringData("a"),
       {NullArg(types::String())},
       "[]string error: failed to split string, separator was null",
       1},
      {"null split", "split", null_string, {Fails("boom")}, "null []string", 0},
      {"split at 5",
       "split",
       StringData("a5b"),
       {Gives(IntData(5))},
       "fails: incorrect type for argument in `split` call (expected string)",
       1},
      {"split without argument", "split", StringData("a"), {}, "fails: missing argument 1 of split", 0},
      {"split failing", "split", StringData("a"), {Fails("boom")}, "fails: boom", 1},

      // trim
      {"trim default", "trim", StringData("  x \n"), {}, "string x", 0},
      {"trim xxhixx", "trim", StringData("xxhixx"), {S("x")}, "string hi", 1},
      {"trim set ab", "trim", StringData("abcba"), {S("ab")}, "string c", 1},
      {"trim set unsorted, repeated", "trim", StringData("cabxbac"), {S("cbcab")}, "string x", 1},
      {"trim set of characters", "trim", StringData("éaxé"), {S("é")}, "string ax", 1},
      {"trim everything", "trim", StringData("aaa"), {S("a")}, "string ", 1},
      {"trim ASCII from ends of other characters",
       "trim",
       StringData(" \xff \xc3\xa9\t"),
       {},
       "string \xff \xc3\xa9",
       0},
      {"trim invalid bytes as U+FFFD", "trim", StringData("\xff\xef\xbf\xbdx\xfe"), {S("\xff")}, "string x", 1},
      {"trim empty set", "trim", StringData(" x "), {S("")}, "string  x ", 1},
      {"trim null cutset",
       "trim",
       StringData("x"),
       {NullArg(types::String())},
       "string error: failed to trim string, cutset was null",
       1},
      {"trim null dict cutset",
       "trim",
       DictOf(Value::Text("x")),
       {NullArg(types::String())},
       "dict error: failed to trim string, cutset was null",
       1},
      {"null trim", "trim", null_string, {Fails("boom")}, "null string", 0},
      {"trim by 5",
       "trim",
       StringData("5x5"),
       {Gives(IntData(5))},
       "fails: incorrect type for argument in `trim` call (expected string)",
       1},
  };
  for (const Case& c : cases) {
    Ran r = Invoke(code::String, c.key, NameOf(c.key), c.bound, c.args);
    EXPECT_EQ(r.outcome, c.want) << c.what;
    EXPECT_EQ(r.resolved, c.resolved) << c.what;
    // Plain answers of in and notIn must also be the shared booleans, which the text alone cannot
    // tell from newly built ones. Cases that fail have no boolean and are left out.
    if ((c.key == "in" || c.key == "notIn") && (c.want == "true" || c.want == "false")) {
      EXPECT_TRUE(r.shared) << c.what;
    }
  }
}

// A text longer than a piece is mapped a piece at a time, each ending
// where a character ends: a unit of characters that change their length,
// an invalid byte and a cut sequence, repeated past three pieces so that
// the pieces' ends fall inside its characters, maps to the unit's mapping
// repeated.
TEST(StringMethods, CaseMappingInPiecesIsTheMappingOfTheWhole) {
  // ı (2 bytes) upcases to I (1) and ⱥ (3) to Ⱥ (2), Ⱥ downcases to ⱥ;
  // 0xFF becomes U+FFFD, and so does each byte of the cut E2 82; ß stays
  // (the simple mapping). 13 bytes, so that a piece's end falls inside Ⱥ.
  const std::string unit =
      "\xc4\xb1\xe2\xb1\xa5\xff"
      "a\xe2\x82\xc3\x9f\xc8\xba";
  const std::string fffd = "\xef\xbf\xbd";
  // The unit's 13 bytes become 17 in upper case and 20 in lower case, since each of its three
  // invalid bytes grows to the three bytes of U+FFFD. The result thus outgrows the input, and
  // offsets in the two drift apart with each repeat.
  const struct {
    const char* key;
    std::string mapped;
  } cases[] = {
      {"upcase", "I\xc8\xba" + fffd + "A" + fffd + fffd + "\xc3\x9f\xc8\xba"},
      {"downcase", "\xc4\xb1\xe2\xb1\xa5" + fffd + "a" + fffd + fffd + "\xc3\x9f\xe2\xb1\xa5"},
  };
  // The division rounds down and the added one makes up for it, so the text is longer than three
  // pieces whatever the piece size. Were a piece 100 bytes, 300 / 13 + 1 gives 24 repeats, or 312
  // bytes.
  const size_t repeats = 3 * kCasePiece / unit.size() + 1;
  for (const auto& c : cases) {
    // The unit is mapped by itself first, so a wrong mapping of a character shows here and the
    // long text below can only add faults at the ends of pieces.
    EXPECT_EQ(Invoke(code::String, c.key, c.key, StringData(unit), {}).outcome, "string " + c.mapped) << c.key;
    std::string text, want;
    for (size_t i = 0; i < repeats; ++i) {
      text += unit;
      want += c.mapped;
    }
    const std::string got = Invoke(code::String, c.key, c.key, StringData(text), {}).outcome;
    // Compared as a bool so that a failure prints the two sizes and not the whole texts. The 7 is
    // the length of the "string " that Show puts in front.
    EXPECT_TRUE(got == "string " + want) << c.key << ": " << got.size() << " bytes for " << want.size() + 7;
  }
}

// Camelcase drops each run of separators before a letter and gives the
// letter its title form, at the matches of its pattern (CamelcaseRegex)
// sought one after another through the whole text: texts of every ASCII
// byte, letters that are not (one whose title form is longer, one of four
// bytes), other characters, punctuation that is not ASCII and invalid
// bytes agree with the pattern, and so does one longer than two pieces.
TEST(StringMethods, CamelcaseDropsWhatItsPatternMatches) {
  // The outcome keeps its "string " prefix, so by_pattern has to put the same prefix on what it
  // builds.
  const auto camel = [](const std::string& s) {
    return Invoke(code::String, "camelcase", "camelcase", StringData(s), {}).outcome;
  };
  // The pattern's matches in the whole text; each letter's title form as
  // the row gives it for the letter after one separator.
  const auto by_pattern = [&](const std::string& s) {
    // A view of s, not a copy: the match is a view too, and subtracting s.data() from its start
    // gives an offset only because both point into s.
    const re2::StringPiece text(s);
    std::string out;
    size_t pos = 0;
    re2::StringPiece m;
    // The search gets the whole text and a start offset rather than the remaining tail, so the
    // pattern still sees what stands before pos.
    while (pos < s.size() && CamelcaseRegex().Match(text, pos, s.size(), RE2::UNANCHORED, &m, 1)) {
      const size_t start = static_cast<size_t>(m.data() - s.data());
      const size_t end = start + m.size();
      // The match ends with its letter, which may take several bytes, so the walk goes back over
      // continuation bytes to the lead byte. In "x_éa" the match covers bytes 1 to 3; the walk
      // starts at 3 and stops at 2, where é begins.
      size_t letter = end - 1;
      while ((static_cast<unsigned char>(s[letter]) & 0xC0) == 0x80) --letter;
      // Copies the text before the match and then the letter's title form; the separators are
      // dropped. The form comes from the row itself, with substr(7) taking off "string ", so this
      // comparison checks where matches are found, and the title forms rest on the fixed cases
      // above.
      out += s.substr(pos, start - pos) + camel("-" + s.substr(letter, end - letter)).substr(7);
      pos = end;
    }
    // Whatever follows the last match is kept as it is, so separators with no letter after them
    // stay, as in "ab-".
    return "string " + out + s.substr(pos);
  };
  // No atom begins with a continuation byte, so a cut sequence such as E2 82 stays cut whatever
  // atom is drawn after it.
  std::vector<std::string> atoms = {"\xc3\xa9",         "\xc3\x9f",     "\xc7\x86",     "\xc9\x90", "\xe6\x97\xa5",
                                    "\xf0\x90\x90\xa8", "\xe2\x82\xac", "\xe2\x80\xa6", "\xc2\xa0", "\xff",
                                    "\xe2\x82",         "\xed\xa0\x80", "\xc1\x81"};
  // Built by length and not from a C string, so that the zero byte is an atom of one byte and not
  // an empty one.
  for (int c = 0; c < 128; ++c) atoms.push_back(std::string(1, static_cast<char>(c)));
  // State of a xorshift generator. The fixed start gives the same texts on each run, so a failure
  // can be repeated; it must not be zero, which the shifts would map to zero for ever.
  uint64_t x = 88172645463325252ULL;
  // Returns a number from 0 to n - 1, so n must not be zero. The state is captured by reference
  // and carries on from call to call.
  const auto next = [&x](size_t n) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return static_cast<size_t>(x % n);
  };
  // Most atoms separators or letters, so that runs and matches are many.
  const auto atom = [&]() -> const std::string& {
    // Static because the lambda returns a reference to an element, which would dangle if the
    // vector ended with the call.
    static const std::vector<std::string> often = {"-", "_", " ", ".", "a", "Z", "\xc3\xa9", "\xc9\x90"};
    // Half of the draws come from the eight frequent atoms, the other half evenly from all 141.
    return next(2) == 0 ? often[next(often.size())] : atoms[next(atoms.size())];
  };
  for (int i = 0; i < 3000; ++i) {
    std::string s;
    // The count is drawn once, from 0 to 11 atoms, so empty texts are tried as well.
    for (size_t n = next(12); n > 0; --n) s += atom();
    // Stops at the first text that differs, since later ones would mostly repeat the same fault,
    // and prints it with its odd bytes escaped.
    ASSERT_EQ(camel(s), by_pattern(s)) << ::testing::PrintToString(s);
  }
  std::string big;
  while (big.size() < 2 * kCasePiece + 100) big += atom();
  // Only the truth of the comparison is reported, as the texts are too long to print.
  EXPECT_TRUE(camel(big) == by_pattern(big));
}

// The list counts as a value along with its texts: "a,b,,c" cut at "," makes four texts and so
// five values, which pass under a bound of 5 and are refused under a bound of 4.
TEST(StringMethods, CuttingIsHeldToTheBoundOfValues) {
  // Each list of texts at a bound of exactly its values (its texts and
  // itself), then of one less: refused as it is cut, as the call's error.
  struct Case {
    std::string what, key;
    RawDataPtr bound;
    std::vector<Answer> args;
    // The number of texts the cut yields, empty ones included: x* matches the empty text at all
    // four positions of "abc", and the newline that ends "a\n\nb\n" leaves an empty last line.
    uint64_t texts;
  } cases[] = {
      {"split at ,", "split", StringData("a,b,,c"), {S(",")}, 4},
      {"split at ''", "split", StringData("aé\xff"), {S("")}, 3},
      {"lines", "lines", StringData("a\n\nb\n"), {}, 4},
      {"find x*", "find", StringData("abc"), {Gives(RegexData("x*"))}, 4},
      {"find [a-z]+", "find", StringData("ab cd e"), {Gives(RegexData("[a-z]+"))}, 3},
      {"a dict's lines", "lines", DictOf(Value::Text("a\nb")), {}, 2},
  };
  for (const Case& c : cases) {
    for (uint64_t bound : {c.texts + 1, c.texts}) {
      // A new executor for each bound, so that nothing from the run that fits reaches the one that
      // is refused.
      FakeExecutor e;
      e.build_bounds.nodes = bound;
      for (size_t i = 0; i < c.args.size(); ++i) e.Arg(static_cast<int>(i), c.args[i]);
      // The family has to follow the receiver's type: lines of a dict is a row of the dict family,
      // held to the same bound.
      const char family = c.bound->Type == types::Dict() ? code::Dict : code::String;
      Outcome o = RunRow(e, family, c.key, c.bound, FakeExecutor::Call(c.key, static_cast<int>(c.args.size())));
      if (bound > c.texts) {
        // Asserted, not expected, because the next line dereferences the value and its list.
        ASSERT_TRUE(o.value && o.value->value.if_list()) << c.what << ": " << Describe(o);
        EXPECT_EQ(o.value->value.if_list()->size(), c.texts) << c.what;
      } else {
        EXPECT_EQ(Describe(o), "fails: value is made of more than " + std::to_string(bound) + " values") << c.what;
      }
    }
  }
}

// The text "false" would also fit a newly built value, so the shared flag is checked as well.
TEST(StringMethods, NullReceiverOfContainsIsTheSharedFalse) {
  Ran r = Invoke(code::String, Op("contains", code::String), "contains", NullData(types::String()), {S("a")});
  EXPECT_EQ(r.outcome, "false");
  EXPECT_TRUE(r.shared);
}

TEST(StringMethods, TheElementTestsServeTheDictRows) {
  // The dict rows call the handlers with a dict receiver and their own test.
  FakeExecutor e;
  // The first element does not match, so the answer is true only if the handler goes on to the
  // second.
  e.Arg(0, Gives(Texts({"zz", "b"})));
  Outcome o = stringContainsArrayOther(e, DictOf(Value::Text("abc")), FakeExecutor::Call("contains", 1), kStepRef,
                                       opStringContainsString);
  EXPECT_EQ(Describe(o), "true");
  // The element test reports a broken pattern as a plain error, without the "fails: " that
  // Describe writes for a whole call.
  auto found = opStringContainsRegex("abc", Value::Text("["));
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().Text(), "Failed to compile regular expression: [");
  // An element that is not a text is no match and no error: the result must hold a value to be
  // dereferenced, and that value is false.
  EXPECT_FALSE(*opStringContainsRegex("abc", Value::Int(1)));
  EXPECT_FALSE(*opStringContainsString("abc", Value::Int(1)));
}

// On a slice, == answers with a text instead of a bool. A string or list argument gives the part
// that was found, "bar" in "foo bar"; a matching dict gives the whole receiver, "a42" for 42. No
// match gives the empty text, and a null on either side a null string. Elements that are not texts
// are passed over, so [5, oo] finds "oo".
TEST(StringSliceRows, Equality) {
  const std::string eq_s = Op("==", code::String);
  const std::string eq_d = Op("==", code::Dict);
  const std::string eq_as = Op("==", types::Array(types::String()));
  // The payload is an ordinary text; only the type marks it as a slice.
  auto Slice = [](std::string s) { return NewRawData(types::StringSlice(), Value::Text(std::move(s))); };
  struct Case {
    std::string what;
    std::string key;
    RawDataPtr bound;
    Answer arg;
    std::string want;
  } cases[] = {
      {"'foo bar' == bar", eq_s, Slice("foo bar"), S("bar"), "string bar"},
      {"'foo bar' == baz", eq_s, Slice("foo bar"), S("baz"), "string "},
      {"'a42' == dict 42", eq_d, Slice("a42"), Gives(DictOf(Value::Int(42))), "string a42"},
      {"'a42' == dict 7", eq_d, Slice("a42"), Gives(DictOf(Value::Int(7))), "string "},
      {"'foo bar' == [x, bar]", eq_as, Slice("foo bar"), Gives(Texts({"x", "bar"})), "string bar"},
      {"'foo bar' == [5, oo]", eq_as, Slice("foo bar"),
       Gives(ListOf(types::String(), {Value::Int(5), Value::Text("oo")})), "string oo"},
      {"'foo bar' == []", eq_as, Slice("foo bar"), Gives(Texts({})), "string "},
      {"null argument", eq_s, Slice("foo"), NullArg(types::String()), "null string"},
      {"null slice", eq_s, NullData(types::StringSlice()), S("foo"), "null string"},
      {"failing argument", eq_s, Slice("foo"), Fails("boom"), "fails: boom"},
  };
  for (const Case& c : cases) {
    Ran r = Invoke(code::StringSlice, c.key, "==", c.bound, {c.arg});
    EXPECT_EQ(r.outcome, c.want) << c.what;
  }
}

}  // namespace
}  // namespace llx::builtins
