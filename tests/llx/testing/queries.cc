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

// ---- data -----------------------------------------------------------------------------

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
