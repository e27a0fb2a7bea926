#include "llx/testing/queries.h"

#include <string>
#include <vector>

#include "llx/builtins/table.h"
#include "llx/primitive.h"
#include "llx/testing/code_builder.h"

namespace llx::testing {

namespace {

using builtins::Op;
using vindlux::llx::Primitive;

// A block of one int parameter that keeps the ints below `half`.
uint64_t Below(CodeBuilder& b, int64_t half) {
  uint64_t block = b.AddBlock();
  uint64_t x = b.Placeholder(block, types::Int());
  b.Entrypoint(b.Function(block, Op("<", types::code::Int), types::Bool(), x, {IntPrimitive(half)}));
  return block;
}

uint64_t Where(CodeBuilder& b, uint64_t block, uint64_t list, uint64_t filter) {
  return b.Function(block, "where", types::Array(types::Int()), list, {Ref(list), BlockArg(filter)});
}

uint64_t Resource(CodeBuilder& b, uint64_t block) { return b.Global(block, "r", types::Resource("r")); }

Query Finish(CodeBuilder& b, uint64_t top) {
  b.Entrypoint(top);
  Query q;
  q.code = b.Finish();
  q.checksum = b.Checksum(top);
  return q;
}

}  // namespace

void Serve(FakeRuntime& runtime, const Query& q) {
  std::map<std::string, types::Type> types;
  for (const auto& [name, field] : q.fields) types[name] = field.first;
  runtime.AddResource("r", types);
  runtime.OnCreate("r", {Created("r", "1")});
  for (const auto& [name, field] : q.fields) runtime.OnWatch(name, {Watch::When::Sync, {Update{field.second, {}}}, {}});
}

Primitive IntsLiteral(int64_t n) {
  std::vector<Primitive> elements;
  elements.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) elements.push_back(IntPrimitive(i));
  return ArrayPrimitive(std::move(elements), types::Int());
}

Value IntsValue(int64_t n) {
  ValueList values;
  values.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) values.push_back(Value::Int(i));
  return Value::List(std::move(values));
}

// ---- runaways -------------------------------------------------------------------------

Query SelfFilter(int64_t n) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  uint64_t list = b.Literal(main, IntsLiteral(n));
  uint64_t filter = b.AddBlock();
  b.Placeholder(filter, types::Int());
  b.Entrypoint(Where(b, filter, list, filter));
  return Finish(b, Where(b, main, list, filter));
}

Query NestedFilters(int blocks) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  uint64_t list = b.Literal(main, IntsLiteral(2));
  uint64_t first = b.AddBlock();
  uint64_t block = first;
  for (int k = 1; k < blocks; ++k) {
    uint64_t next = b.AddBlock();
    b.Placeholder(block, types::Int());
    b.Entrypoint(Where(b, block, list, next));
    block = next;
  }
  b.Placeholder(block, types::Int());
  b.Entrypoint(b.Literal(block, BoolPrimitive(true)));
  return Finish(b, Where(b, main, list, first));
}

Query TwoIfs() {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  uint64_t self = b.AddBlock();
  auto run_self = [&](uint64_t block) {
    return b.Global(block, "if", types::Block(), {BoolPrimitive(true), BlockArg(self), ArrayPrimitive({}, types::Any())});
  };
  b.Entrypoint(run_self(self));
  b.Entrypoint(run_self(self));
  return Finish(b, run_self(main));
}

// ---- growth ---------------------------------------------------------------------------

namespace {

namespace code = types::code;

const types::Type& IntList() {
  static const types::Type t = types::Array(types::Int());
  return t;
}

// The literal [a, b] of two refs.
uint64_t Pair(CodeBuilder& b, uint64_t block, uint64_t a, uint64_t c, const types::Type& element) {
  return b.Literal(block, ArrayPrimitive({Ref(a), Ref(c)}, element));
}

uint64_t Dict(CodeBuilder& b, uint64_t block, uint64_t of) { return b.Global(block, "dict", types::Dict(), {Ref(of)}); }

// k steps from `first`, each `step(b, main, previous)`.
template <class Step>
Query Steps(int k, Primitive first, const Step& step) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  uint64_t v = b.Literal(main, std::move(first));
  for (int i = 0; i < k; ++i) v = step(b, main, v);
  return Finish(b, v);
}

Primitive TextAB() { return StringPrimitive("ab"); }

}  // namespace

Query TextDoublings(int k) {
  return Steps(k, TextAB(), [](CodeBuilder& b, uint64_t main, uint64_t t) {
    return b.Function(main, Op("+", code::String), types::String(), t, {Ref(t)});
  });
}

Query DictTextDoublings(int k) {
  return Steps(k, TextAB(), [](CodeBuilder& b, uint64_t main, uint64_t t) {
    return b.Function(main, Op("+", code::String), types::String(), Dict(b, main, t), {Ref(t)});
  });
}

Query JoinDoublings(int k) {
  return Steps(k, TextAB(), [](CodeBuilder& b, uint64_t main, uint64_t t) {
    return b.Function(main, "join", types::String(), Pair(b, main, t, t, types::String()), {StringPrimitive("")});
  });
}

Query ListDoublings(int k) {
  return Steps(k, IntsLiteral(2), [](CodeBuilder& b, uint64_t main, uint64_t l) {
    return b.Function(main, "+", IntList(), l, {Ref(l)});
  });
}

Query FlatDoublings(int k) {
  return Steps(k, IntsLiteral(2), [](CodeBuilder& b, uint64_t main, uint64_t l) {
    return b.Function(main, "flat", IntList(), Pair(b, main, l, l, IntList()));
  });
}

Query DictFlatDoublings(int k) {
  return Steps(k, IntsLiteral(2), [](CodeBuilder& b, uint64_t main, uint64_t l) {
    return b.Function(main, "flat", types::Dict(), Dict(b, main, Pair(b, main, l, l, types::Dict())));
  });
}

Query MapFlatDoublings(int k) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  uint64_t twice = b.AddBlock();
  uint64_t x = b.Placeholder(twice, types::Int());
  b.Entrypoint(Pair(b, twice, x, x, types::Int()));
  uint64_t l = b.Literal(main, IntsLiteral(2));
  for (int i = 0; i < k; ++i) {
    uint64_t pairs = b.Function(main, "map", types::Array(IntList()), l, {Ref(l), BlockArg(twice)});
    l = b.Function(main, "flat", IntList(), pairs);
  }
  return Finish(b, l);
}

Query ContainsNoneSquarings(int k) {
  std::vector<Primitive> zeros = {IntPrimitive(0), IntPrimitive(0)};
  return Steps(k, ArrayPrimitive(std::move(zeros), types::Int()), [](CodeBuilder& b, uint64_t main, uint64_t l) {
    return b.Function(main, "containsNone", IntList(), l, {Ref(l)});
  });
}

Query RecurseOfDoublings(int k) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  uint64_t l = b.Literal(main, IntsLiteral(2));
  for (int i = 0; i < k; ++i) l = Pair(b, main, l, l, IntList());
  uint64_t d = Dict(b, main, l);
  uint64_t keep = b.AddBlock();
  b.Placeholder(keep, types::Dict());
  b.Placeholder(keep, types::Dict());
  b.Entrypoint(b.Literal(keep, BoolPrimitive(true)));
  return Finish(b, b.Function(main, "recurse", types::Dict(), d, {Ref(d), BlockArg(keep)}));
}

Query CutDoubledText(int k, Cutting how, bool dict) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  uint64_t t = b.Literal(main, StringPrimitive("a\n"));
  for (int i = 0; i < k; ++i) t = b.Function(main, Op("+", code::String), types::String(), t, {Ref(t)});
  if (dict) t = Dict(b, main, t);
  const types::Type texts = types::Array(types::String());
  switch (how) {
    case Cutting::kSplit:
      return Finish(b, b.Function(main, "split", texts, t, {StringPrimitive("")}));
    case Cutting::kLines:
      return Finish(b, b.Function(main, "lines", texts, t));
    case Cutting::kFind:
      return Finish(b, b.Function(main, "find", texts, t, {RegexPrimitive("x*")}));
  }
  return {};
}

// ---- data -----------------------------------------------------------------------------

Query DeliveredInts(int64_t n) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  Query q = Finish(b, b.Function(main, "l", types::Array(types::Int()), Resource(b, main)));
  q.fields["l"] = {types::Array(types::Int()), IntsValue(n)};
  return q;
}

Query FilterInIf(int64_t n, bool literal) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  Query data;
  uint64_t list = 0;
  if (literal) {
    list = b.Literal(main, IntsLiteral(n));
  } else {
    data.fields["l"] = {types::Array(types::Int()), IntsValue(n)};
    list = b.Function(main, "l", types::Array(types::Int()), Resource(b, main));
  }
  // The block gets the list as its argument, as compiled code hands a block
  // what it uses of the enclosing one.
  uint64_t body = b.AddSingleValueBlock();
  uint64_t p = b.Placeholder(body, types::Array(types::Int()));
  b.Entrypoint(Where(b, body, p, Below(b, n / 2)));
  Query q = Finish(b, b.Global(main, "if", types::Array(types::Int()),
                                {BoolPrimitive(true), BlockArg(body), ArrayPrimitive({Ref(list)}, types::Any())}));
  q.fields = std::move(data.fields);
  return q;
}

Query FilterInResourceBlock(int64_t n) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  uint64_t r = Resource(b, main);
  uint64_t body = b.AddSingleValueBlock();
  uint64_t self = b.Placeholder(body, types::Resource("r"));
  uint64_t list = b.Function(body, "l", types::Array(types::Int()), self);
  b.Entrypoint(Where(b, body, list, Below(b, n / 2)));
  Query q = Finish(b, b.Function(main, "{}", types::Array(types::Int()), r, {BlockArg(body)}));
  q.fields["l"] = {types::Array(types::Int()), IntsValue(n)};
  return q;
}

Query MapOfFilters(int64_t lists, int64_t each) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  const types::Type nested = types::Array(types::Array(types::Int()));
  uint64_t ll = b.Function(main, "ll", nested, Resource(b, main));
  uint64_t body = b.AddBlock();
  uint64_t x = b.Placeholder(body, types::Array(types::Int()));
  b.Entrypoint(Where(b, body, x, Below(b, each / 2)));
  Query q = Finish(b, b.Function(main, "map", nested, ll, {Ref(ll), BlockArg(body)}));
  ValueList values;
  values.reserve(static_cast<size_t>(lists));
  Value one = IntsValue(each);
  for (int64_t i = 0; i < lists; ++i) values.push_back(one);
  q.fields["ll"] = {nested, Value::List(std::move(values))};
  return q;
}

Query RecurseDocument(int64_t keys, int64_t each) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  uint64_t d = b.Function(main, "d", types::Dict(), Resource(b, main));
  uint64_t filter = b.AddBlock();
  b.Placeholder(filter, types::Dict());
  b.Placeholder(filter, types::Dict());
  b.Entrypoint(b.Literal(filter, BoolPrimitive(true)));
  Query q = Finish(b, b.Function(main, "recurse", types::Dict(), d, {Ref(d), BlockArg(filter)}));
  std::vector<ValueMap::Entry> entries;
  entries.reserve(static_cast<size_t>(keys));
  Value list = IntsValue(each);
  for (int64_t i = 0; i < keys; ++i) entries.emplace_back("k" + std::to_string(i), list);
  q.fields["d"] = {types::Dict(), Value::Map(ValueMap(std::move(entries)))};
  return q;
}

}  // namespace llx::testing
