// Every row of the process's table, run on inputs of a small and a large
// size: a row whose input grows must count the work that growth takes
// (llx/meter.h), whatever kind it is, and a row whose result grows must
// count what it built. The arguments are made from the row's key (the
// receiver's family or element type, the right-hand type) or, for rows
// named alone, from the few argument lists below, so that a row added later
// is swept without being listed here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "collection_testing.h"
#include "dict_testing.h"
#include "llx/convert.h"
#include "llx/ip.h"
#include "llx/meter.h"
#include "llx/primitive.h"
#include "llx/testing/code_builder.h"
#include "llx/testing/execution.h"
#include "llx/testing/fake_runtime.h"
#include "row_call.h"

namespace llx::builtins {
namespace {

namespace code = types::code;
using namespace llx::testing;  // NOLINT: the value builders

constexpr int64_t kSmall = 128;
constexpr int64_t kLarge = 16 * kSmall;

bool IsTypeByte(char c) { return static_cast<unsigned char>(c) < 0x20; }

std::string Letters(int64_t n) {
  std::string s;
  while (s.size() < static_cast<size_t>(n)) s.push_back(static_cast<char>('a' + s.size() % 10));
  return s;
}
// The number 5 written in n bytes.
std::string Digits(int64_t n) { return std::string(static_cast<size_t>(n - 1), '0') + "5"; }

const timex_::Time& Noon() {
  static const timex_::Time noon = timex_::Time::FromUnix(1700000000, 0, timex_::Zone::UTC());
  return noon;
}

// The fixed-size values of a scalar type (the receivers and arguments whose
// size does not follow n), or none.
Value Scalar(char c) {
  switch (c) {
    case code::Bool:
      return Value::Bool(true);
    case code::Int:
      return Value::Int(5);
    case code::Float:
      return Value::Float(5);
    case code::String:
      return Value::Text("5");
    case code::Regex:
      return Value::Text("5");
    case code::Time:
      return Value::Time(Noon());
    case code::Version:
      return Value::Text("5");
    case code::IP:
      return Value::IP(ParseIP("10.0.0.1/8"));
    case code::Dict:
      return Value::Int(5);
    case code::Any:
      return Value::Int(5);
    default:
      return Value();
  }
}
// Element i of a list of `c` values: each distinct.
Value Element(char c, int64_t i) {
  switch (c) {
    case code::Bool:
      return Value::Bool(i % 2 == 0);
    case code::Int:
    case code::Dict:
    case code::Any:
      return Value::Int(i);
    case code::Float:
      return Value::Float(static_cast<double>(i));
    case code::String:
    case code::Regex:
      return Value::Text("t" + std::to_string(i));
    case code::Version:
      return Value::Text("1." + std::to_string(i));
    case code::Time:
      return Value::Time(timex_::Time::FromUnix(1700000000 + i, 0, timex_::Zone::UTC()));
    default:
      return Value();
  }
}

// The values of type `t` a row meets, of size n where the type has one
// (texts n bytes, lists n elements, maps n entries), each variant a way
// the content steers a row's work: texts of letters or of a number, lists
// of distinct elements or of n copies of the scalar, dicts holding each
// kind of payload. Empty for a type this sweep cannot make.
std::vector<RawDataPtr> Variants(const types::Type& t, int64_t n) {
  if (t.bytes().empty()) return {};
  const char c = t.bytes()[0];
  auto of = [&](Value v) { return NewRawData(t, std::move(v)); };
  auto list = [&](char elem, bool distinct) {
    ValueList l;
    for (int64_t i = 0; i < n; ++i) l.push_back(distinct ? Element(elem, i) : Scalar(elem));
    return Value::List(std::move(l));
  };
  auto entries = [&] {
    std::vector<ValueMap::Entry> e;
    for (int64_t i = 0; i < n; ++i) e.emplace_back("k" + std::to_string(i), Value::Int(i));
    return Value::Map(ValueMap(std::move(e)));
  };
  switch (c) {
    case code::Nil:
    case code::Empty:
      return {NewRawData(t)};
    case code::Bool:
    case code::Int:
    case code::Float:
    case code::Time:
    case code::IP:
      return {of(Scalar(c))};
    case code::String:
    case code::StringSlice:
      return {of(Value::Text(Letters(n))), of(Value::Text(Digits(n)))};
    case code::Regex:
      return {of(Value::Text(Letters(n)))};
    case code::Version:
      return {of(Value::Text(Digits(n)))};
    case code::Dict:
      return {of(Value::Text(Letters(n))), of(Value::Text(Digits(n))), of(list(code::Int, true)), of(entries())};
    case code::Map:
      return {NewRawData(types::Map(types::String(), types::Int()), entries())};
    case code::Resource:
      return {NewRawData(t)};
    case code::Array: {
      const char elem = t.bytes().size() > 1 ? t.bytes()[1] : code::Int;
      if (Element(elem, 0).is_none()) return {};
      const types::Type typed = elem == code::Any ? types::Array(types::Int()) : t;
      return {NewRawData(typed, list(elem, true)), NewRawData(typed, list(elem, false))};
    }
    default:
      return {};
  }
}
// Whether values of `t` have a size that follows n.
bool Grows(const types::Type& t) { return Variants(t, 1).front()->String() != Variants(t, 2).front()->String(); }

// ---- how a row is called ------------------------------------------------------

// What one argument of a row named alone is.
enum class Arg {
  Same,   // a value of the receiver's type, of the same size
  Index,  // an index: 0, or the key "k0" of a map
  Int,    // the int 5
  Text,   // a text of the size
  Texts,  // a list of texts of the size
  Regex,  // a pattern of the size
  Self,   // a ref answering the receiver itself (what block calls read their list from)
  Block,  // the block the calls run
};
// The arguments of the rows named alone; a name not here takes none.
const std::map<std::string, std::vector<Arg>, std::less<>>& NamedArgs() {
  static const auto* named = new std::map<std::string, std::vector<Arg>, std::less<>>{
      {"[]", {Arg::Index}},
      {"in", {Arg::Texts}},
      {"notIn", {Arg::Texts}},
      {"split", {Arg::Text}},
      {"find", {Arg::Regex}},
      {"sample", {Arg::Int}},
      {"inRange", {Arg::Int, Arg::Int}},
      {"difference", {Arg::Same}},
      {"containsAll", {Arg::Same}},
      {"containsNone", {Arg::Same}},
      {"==", {Arg::Same}},
      {"!=", {Arg::Same}},
      {"+", {Arg::Same}},
      {"-", {Arg::Same}},
      {"{}", {Arg::Block}},
      {"${}", {Arg::Block}},
      {"where", {Arg::Self, Arg::Block}},
      {"$whereNot", {Arg::Self, Arg::Block}},
      {"map", {Arg::Self, Arg::Block}},
      {"$all", {Arg::Self, Arg::Block}},
      {"$none", {Arg::Self, Arg::Block}},
      {"$any", {Arg::Self, Arg::Block}},
      {"$one", {Arg::Self, Arg::Block}},
      {"recurse", {Arg::Self, Arg::Block}},
      {"fieldDuplicates", {Arg::Self, Arg::Block}},
  };
  return *named;
}

// One way to call a row: the receiver, and each argument as a scripted ref
// or a literal primitive.
struct Call {
  RawDataPtr bound;
  std::vector<RawDataPtr> refs;    // argument i answers refs[i] (null: a primitive of `literal`)
  std::vector<Primitive> literal;  // the chunk's arguments
  bool truthy = true;              // what every run of a block reports
};

// The receiver type and argument types a key encodes.
struct Signature {
  std::string op;  // the operator or name
  types::Type receiver;
  std::vector<types::Type> typed;  // right-hand types of an operator key
  std::vector<Arg> named;          // arguments of a row named alone
  bool literal = false;            // arguments as literal texts (the resource parsers)
};
Signature SignatureOf(char family, std::string_view key) {
  Signature s;
  s.receiver = types::Type::FromByte(family);
  if (family == code::Array) s.receiver = types::Array(types::Int());
  if (family == code::Resource && !key.empty() && key[0] == code::Resource) {
    s.receiver = types::Resource("x");
    s.op = std::string(key.substr(1));
    s.named = {Arg::Text};
    s.literal = true;
    return s;
  }
  if (family == code::Array && !key.empty() && IsTypeByte(key[0])) {
    s.receiver = types::Array(types::Type::FromByte(key[0]));
    key.remove_prefix(1);
  }
  if (family == code::Map) s.receiver = types::Map(types::String(), types::Int());
  size_t op_end = 0;
  while (op_end < key.size() && !IsTypeByte(key[op_end])) ++op_end;
  s.op = std::string(key.substr(0, op_end));
  if (op_end < key.size()) {
    s.typed.push_back(types::Type(std::string(key.substr(op_end))));
    return s;
  }
  auto it = NamedArgs().find(key);
  if (it != NamedArgs().end()) s.named = it->second;
  // A version's range is a text of the bounds.
  if (family == code::Version && s.op == "inRange") s.named = {Arg::Text};
  return s;
}

// The calls of a row at size n: every variant of the receiver against
// every variant of its first argument (the others at their first).
std::vector<Call> CallsOf(const Signature& s, int64_t n) {
  std::vector<RawDataPtr> receivers = Variants(s.receiver, n);
  std::vector<Call> calls;
  for (const RawDataPtr& bound : receivers) {
    std::vector<std::vector<RawDataPtr>> args;  // per argument: its variants, or {nullptr} for a primitive
    std::vector<Primitive> literal;
    for (const types::Type& t : s.typed) args.push_back(Variants(t, n));
    for (Arg a : s.named) {
      switch (a) {
        case Arg::Same:
        case Arg::Self:
          args.push_back({bound});
          break;
        case Arg::Index:
          args.push_back({s.receiver.IsMap() ? StringData("k0") : IntData(0)});
          break;
        case Arg::Int:
          args.push_back({IntData(5)});
          break;
        case Arg::Text:
          args.push_back(Variants(types::String(), n));
          break;
        case Arg::Texts:
          args.push_back(Variants(types::Array(types::String()), n));
          break;
        case Arg::Regex:
          args.push_back(Variants(types::Regex(), n));
          break;
        case Arg::Block:
          args.push_back({nullptr});
          break;
      }
    }
    if (std::any_of(args.begin(), args.end(), [](const auto& v) { return v.empty(); })) return {};
    const size_t firsts = args.empty() ? 1 : args[0].size();
    for (size_t v = 0; v < firsts; ++v) {
      Call c{bound, {}, {}};
      for (size_t i = 0; i < args.size(); ++i) {
        const RawDataPtr& a = args[i][i == 0 ? v : 0];
        if (a == nullptr) {
          c.refs.push_back(nullptr);
          c.literal.push_back(BlockArg(kBlock));
        } else if (s.literal) {
          c.refs.push_back(nullptr);
          c.literal.push_back(StringPrimitive(*a->value.if_text()));
        } else {
          c.refs.push_back(a);
          c.literal.push_back(Ref(FakeExecutor::ArgRef(static_cast<int>(i))));
        }
      }
      // A block's runs all truthy, and all falsy: filters keep all or
      // none, and each quantifier meets the case it walks to the end for.
      if (std::find(s.named.begin(), s.named.end(), Arg::Block) != s.named.end()) {
        calls.push_back(c);
        c.truthy = false;
      }
      calls.push_back(std::move(c));
    }
  }
  return calls;
}

// What one call counted, and how large its result is.
struct Ran {
  uint64_t work = 0;    // everything the meter counts of what a row does
  uint64_t built = 0;   // values placed and bytes allocated
  uint64_t result = 0;  // the result's nodes and text bytes
  std::string outcome;
};
uint64_t SizeOf(const RawDataPtr& v) {
  if (!v) return 0;
  const std::string* text = v->value.if_text();
  return v->value.written_nodes() + (text ? text->size() : 0);
}
Ran Measured(const meter::Counts& before, const meter::Counts& after, const RawDataPtr& result, std::string outcome) {
  Ran r;
  r.built = (after.values - before.values) + (after.bytes - before.bytes);
  r.work = r.built + (after.walked - before.walked) + (after.hashed - before.hashed) +
           (after.scanned - before.scanned) + (after.opaque - before.opaque) + (after.runs - before.runs) +
           (after.calls - before.calls) + (after.payloads - before.payloads);
  r.result = SizeOf(result);
  r.outcome = std::move(outcome);
  return r;
}
vindlux::llx::Primitive WireOf(const RawDataPtr& v) {
  vindlux::llx::Primitive p;
  multierr::Error err = raw2primitive(v->value, v->Type, &p);
  EXPECT_FALSE(err) << "cannot write " << v->String() << " as a primitive: " << err.Text();
  return p;
}
// A block call through the real executor, whose runs it counts: the
// receiver a literal, the block one whose every run reports `truthy`.
Ran RunBlockCall(const std::string& key, const types::Type& type, const Call& c) {
  CodeBuilder b;
  const uint64_t main = b.AddBlock();
  const uint64_t receiver = b.Literal(main, WireOf(c.bound));
  const uint64_t block = b.AddBlock();
  b.Entrypoint(b.Literal(block, BoolPrimitive(c.truthy)));
  std::vector<vindlux::llx::Primitive> args;
  for (const RawDataPtr& a : c.refs) args.push_back(a ? Ref(receiver) : BlockArg(block));
  const uint64_t call = b.Entrypoint(b.Function(main, key, type, receiver, std::move(args)));
  auto runtime = std::make_shared<FakeRuntime>();
  ResultSink sink;
  meter::Counts before, after;
  {
    Execution x(b.Finish(), runtime, sink);
    before = meter::Here();
    multierr::Error err = x.Run();
    after = meter::Here();
    EXPECT_FALSE(err) << err.Text();
  }
  runtime->Join();
  return Measured(before, after, sink.Latest(b.Checksum(call)), sink.Text(b.Checksum(call)).substr(0, 60));
}
Ran RunCall(char family, const std::string& key, const Call& c) {
  FakeExecutor e;
  AddBlocks(e);
  e.ScriptBlocks([truthy = c.truthy](size_t, const std::vector<RawDataPtr>&) { return Reports(BoolData(truthy)); });
  for (size_t i = 0; i < c.refs.size(); ++i) {
    if (c.refs[i]) e.Arg(static_cast<int>(i), Gives(c.refs[i]));
  }
  const meter::Counts before = meter::Here();
  Outcome o = RunRow(e, family, key, c.bound, FakeExecutor::Call(testrows::NameOf(key), c.literal));
  const meter::Counts after = meter::Here();
  RawDataPtr result = o.value;
  if (!result && !e.Stores().empty()) result = e.Stores().back().second.Result;
  return Measured(before, after, result, Describe(o).substr(0, 60));
}

// ---- what the sweep leaves out or expects --------------------------------------

// How the comparisons see a type: a list, a map, a dict (any payload), a
// text, nothing (null, empty), or a value of fixed size.
enum class Kind { List, Map, Dict, Text, Nothing, Fixed };
Kind KindOf(const types::Type& t) {
  switch (t.bytes().empty() ? code::Unset : t.bytes()[0]) {
    case code::Array:
      return Kind::List;
    case code::Map:
      return Kind::Map;
    case code::Dict:
      return Kind::Dict;
    case code::String:
    case code::Regex:
    case code::Version:
    case code::StringSlice:
      return Kind::Text;
    case code::Nil:
    case code::Empty:
      return Kind::Nothing;
    default:
      return Kind::Fixed;
  }
}
// Why a row on growing input may do work of a fixed size, or empty when its
// work must grow with its input: the rules by which the sweep lets a row
// count the same at both sizes (if it counts more, it still counts in
// full).
std::string FixedWork(char family, const std::string& key, const Signature& s) {
  // Rows decided by their types alone.
  static const auto* rows = new std::map<std::pair<char, std::string>, std::string>{
      {{code::Dict, Op("==", code::Array)}, "a dict never equals a list of no declared element"},
      {{code::Dict, Op("!=", code::Array)}, "a dict never equals a list of no declared element"},
      {{code::Dict, Op("==", types::Array(types::Int()))}, "a dict never equals an int list"},
      {{code::Dict, Op("!=", types::Array(types::Int()))}, "a dict never equals an int list"},
      {{code::Dict, Op("==", types::Array(types::Float()))}, "a dict never equals a float list"},
      {{code::Dict, Op("!=", types::Array(types::Float()))}, "a dict never equals a float list"},
  };
  if (auto it = rows->find({family, key}); it != rows->end()) return it->second;
  // A string slice's "==" searches its text for the other side.
  if (family == code::StringSlice) return "";
  const std::string& op = s.op;
  if (op == "&&" || op == "||") return "the truth of a value is whether it holds anything";
  if (op == "length" || op == "notEmpty" || op == "first" || op == "last" || op == "[]") {
    return "reads the size or one element";
  }
  if (op == "${}") return "hands the whole value to one run";
  if (s.typed.size() != 1) return "";
  const Kind left = KindOf(s.receiver), right = KindOf(s.typed[0]);
  const bool fixed = left == Kind::Fixed || right == Kind::Fixed;
  if ((op == "==" || op == "!=") && (fixed || left == Kind::Nothing || right == Kind::Nothing)) {
    return "compared with null, empty or a value of fixed size";
  }
  if ((op == "==" || op == "!=") && left != right && left != Kind::Dict && right != Kind::Dict) {
    return "values of different kinds are never equal";
  }
  if ((op == "+" || op == "-" || op == "*" || op == "/") && fixed)
    return "number arithmetic: anything else fails at once";
  return "";
}

// Rows the sweep cannot run, with why.
const std::map<std::pair<char, std::string>, std::string>& NotRun() {
  static const auto* rows = new std::map<std::pair<char, std::string>, std::string>{
      {{code::Nil, Op("==", code::Function)}, "a function value is a block of compiled code: fixed size"},
      {{code::Nil, Op("!=", code::Function)}, "a function value is a block of compiled code: fixed size"},
      {{code::Bool, Op("==", code::Function)}, "a function value is a block of compiled code: fixed size"},
      {{code::Bool, Op("!=", code::Function)}, "a function value is a block of compiled code: fixed size"},
      // The resource's own list is read through the runtime, from a live
      // resource; resource_rows_test runs these on the runtime's fakes.
      {{code::Resource, "where"}, "needs a live resource with a list field"},
      {{code::Resource, "$whereNot"}, "needs a live resource with a list field"},
      {{code::Resource, "map"}, "needs a live resource with a list field"},
      {{code::Resource, "sample"}, "needs a live resource with a list field"},
      {{code::Resource, "length"}, "needs a live resource with a list field"},
      {{code::Resource, "{}"}, "needs a live resource with a list field"},
  };
  return *rows;
}

// ---- the sweep ------------------------------------------------------------------

// Whether the sweep runs a row on inputs that grow: its receiver, one of its
// typed arguments or one of its named ones grows with n.
bool Sized(const Signature& s) {
  bool sized = Grows(s.receiver);
  for (const types::Type& t : s.typed) sized = sized || Grows(t);
  for (Arg a : s.named) sized = sized || a == Arg::Text || a == Arg::Texts || a == Arg::Regex;
  return sized;
}

// Whether a row's calls hold a pattern, whose first compilation the cache
// of patterns keeps for the calls after it.
bool HoldsPatterns(const Signature& s) {
  auto holds = [](const types::Type& t) { return t.bytes().find(code::Regex) != std::string::npos; };
  bool any = holds(s.receiver) || std::any_of(s.typed.begin(), s.typed.end(), holds);
  return any || std::find(s.named.begin(), s.named.end(), Arg::Regex) != s.named.end();
}

struct Tally {
  size_t growing = 0, constant = 0, fixed = 0, left_out = 0;
};

void Sweep(char family, const std::string& key, const chunkHandlerV2& row, Tally* tally) {
  const std::string what = types::Type::FromByte(family).SafeLabel() + " " + ::testing::PrintToString(key);
  // The bare "&&" and "||" of lists have no handler: the query compiler
  // rewrites them into keyed rows, which are swept.
  if (!row.f || NotRun().contains({family, key})) {
    ++tally->left_out;
    return;
  }
  const Signature s = SignatureOf(family, key);
  const std::vector<Call> small = CallsOf(s, kSmall), large = CallsOf(s, kLarge);
  if (small.empty()) {
    ADD_FAILURE() << "cannot make the arguments of " << what << ": run it, or say in NotRun why not";
    return;
  }
  const bool block = std::find(s.named.begin(), s.named.end(), Arg::Block) != s.named.end();
  auto run = [&](const Call& c) { return block ? RunBlockCall(key, types::Bool(), c) : RunCall(family, key, c); };
  int64_t most = INT64_MIN;
  std::string figures;
  for (size_t i = 0; i < small.size(); ++i) {
    // Compiled once beforehand, whichever row of the case compiles a
    // pattern first: what a call counts is its work on the input, the same
    // whatever ran before it.
    if (HoldsPatterns(s)) {
      (void)run(small[i]);
      (void)run(large[i]);
    }
    const Ran a = run(small[i]), b = run(large[i]);
    most = std::max(most, static_cast<int64_t>(b.work) - static_cast<int64_t>(a.work));
    figures += " [" + std::to_string(a.work) + " -> " + std::to_string(b.work) + ", " + b.outcome + "]";
    // What the result grew by was built, and counted as it was.
    const auto result_grew = static_cast<int64_t>(b.result) - static_cast<int64_t>(a.result);
    if (result_grew > kSmall) {
      EXPECT_GE(static_cast<int64_t>(b.built) - static_cast<int64_t>(a.built), result_grew / 2)
          << what << " builds without counting it:" << figures;
    }
  }
  if (!Sized(s)) {
    ++tally->fixed;
    return;
  }
  ++tally->growing;
  // A row whose work may be of fixed size counts the same at both sizes
  // or in full; any other counts at least once more per element or byte.
  if (FixedWork(family, key, s).empty() || most > 0) {
    EXPECT_GE(most, kSmall) << what << " counts too little for its input:" << figures;
  } else {
    ++tally->constant;
  }
}

// The cases of the sweep: a family of the table each, and a family of more
// than kRowsPerCase rows in parts of that many, in the table's order, so
// that no case takes the time of the whole table (a list's rows take a few
// seconds each under the sanitizers).
constexpr size_t kRowsPerCase = 24;

struct Part {
  char family = 0;
  size_t first = 0;  // of the family's rows, in the table's order
  size_t count = 0;
  size_t number = 0;  // from 1; 0: the family in one part
};

void PrintTo(const Part& p, std::ostream* os) {
  *os << types::Type::FromByte(p.family).SafeLabel() << " rows " << p.first << " to " << p.first + p.count - 1;
}

std::vector<Part> Parts() {
  std::map<char, size_t> rows;
  BuiltinFunctionsV2().ForEachRow([&](char family, const std::string&, const chunkHandlerV2&) { ++rows[family]; });
  std::vector<Part> parts;
  for (const auto& [family, n] : rows) {
    for (size_t first = 0; first < n; first += kRowsPerCase) {
      parts.push_back(
          {family, first, std::min(kRowsPerCase, n - first), n > kRowsPerCase ? first / kRowsPerCase + 1 : 0});
    }
  }
  return parts;
}

std::string PartName(const ::testing::TestParamInfo<Part>& info) {
  const Part& p = info.param;
  std::string name;
  for (char c : types::Type::FromByte(p.family).SafeLabel()) {
    if (std::isalnum(static_cast<unsigned char>(c))) name.push_back(c);
  }
  // A list's label is "[]".
  if (p.family == code::Array) name = "list";
  // The byte keeps the names apart whatever the labels.
  char byte[3];
  std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned>(static_cast<unsigned char>(p.family)));
  name = (name.empty() ? "family" : name) + "_" + byte;
  if (p.number > 0) name += "_" + std::to_string(p.number);
  return name;
}

class MeterRows : public ::testing::TestWithParam<Part> {};

TEST_P(MeterRows, EveryRowCountsTheWorkItsInputTakes) {
  const Part& part = GetParam();
  Tally tally;
  size_t index = 0, swept = 0;
  BuiltinFunctionsV2().ForEachRow([&](char family, const std::string& key, const chunkHandlerV2& row) {
    if (family != part.family) return;
    if (index >= part.first && index < part.first + part.count) {
      ++swept;
      Sweep(family, key, row, &tally);
    }
    ++index;
  });
  EXPECT_EQ(swept, part.count);
  std::cout << tally.growing << " rows run on growing inputs (" << tally.constant << " of fixed work by the rules), "
            << tally.fixed << " on fixed-size ones, " << tally.left_out << " left out\n";
}

INSTANTIATE_TEST_SUITE_P(MeterTable, MeterRows, ::testing::ValuesIn(Parts()), PartName);

// What the cases make together: each row of the table in one of them, and
// most of the rows on growing inputs.
TEST(MeterTable, ThePartsSweepTheWholeTable) {
  const BuiltinTable& table = BuiltinFunctionsV2();
  std::map<char, size_t> in_parts;
  for (const Part& p : Parts()) {
    EXPECT_EQ(p.first, in_parts[p.family]) << "parts of a family follow one another";
    in_parts[p.family] += p.count;
  }
  std::map<char, size_t> in_table;
  size_t growing = 0;
  table.ForEachRow([&](char family, const std::string& key, const chunkHandlerV2& row) {
    ++in_table[family];
    if (row.f && !NotRun().contains({family, key}) && Sized(SignatureOf(family, key))) ++growing;
  });
  EXPECT_EQ(in_parts, in_table);
  EXPECT_GT(growing, 500u) << "the sweep should reach most of the table on growing inputs";
  for (const auto& [row, why] : NotRun()) {
    EXPECT_NE(table.Find(row.first, row.second), nullptr) << "no row " << ::testing::PrintToString(row.second);
  }
}

}  // namespace
}  // namespace llx::builtins
