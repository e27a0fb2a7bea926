/*
 * Builds small queries step by step with a CodeBuilder, shaped to grow, recurse, wait or end
 * early, and sets up a FakeRuntime to answer them. A builder hands back a Query that holds the
 * code, the checksum of its main result, the checksums of some steps beside it and the field
 * values to deliver. Serve registers those values on the runtime under the field names that the
 * code reads, and ReleaseHeld lets go of the deliveries that Serve left held. Ending and the error
 * finders then turn reported results into short texts that are easy to compare.
 */
#include "llx/testing/queries.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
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
  // Over the ints 0 to n - 1, a `half` of n / 2 keeps the lower half: for n = 10 the bound is 5
  // and 0 to 4 stay. A new block is made on each call, and its entrypoint, the comparison, is the
  // block's value.
  uint64_t block = b.AddBlock();
  uint64_t x = b.Placeholder(block, types::Int());
  b.Entrypoint(b.Function(block, Op("<", types::code::Int), types::Bool(), x, {IntPrimitive(half)}));
  return block;
}

// The list is named twice: as what the call is made on and as the first argument, ahead of the
// filter block. BlockCall follows the same order.
uint64_t Where(CodeBuilder& b, uint64_t block, uint64_t list, uint64_t filter) {
  return b.Function(block, "where", types::Array(types::Int()), list, {Ref(list), BlockArg(filter)});
}

uint64_t Resource(CodeBuilder& b, uint64_t block) { return b.Global(block, "r", types::Resource("r")); }

// Marks `top` as an entrypoint after those the builder has marked already, so it comes last among
// them. The Query returned is new: a builder that collected fields earlier has to put them in
// afterwards, and asks `b` for the checksums of `beside` after this call.
Query Finish(CodeBuilder& b, uint64_t top) {
  b.Entrypoint(top);
  Query q;
  q.code = b.Finish();
  q.checksum = b.Checksum(top);
  return q;
}

}  // namespace

// Turns the settings of `q` into resources and watches: "r" is set up for each query, "x" when
// there are items, "r2" when there are made fields. OnWatch gets a field name and no resource, and
// no query here uses one name on two resources.
void Serve(FakeRuntime& runtime, const Query& q) {
  auto how = [&](const std::string& name, std::vector<Update> updates) {
    // `again` wins over `later`. The value passed in is dropped and the listed ones take its place
    // in order, so the entry in `fields` then supplies just the type. They stay held until
    // ReleaseHeld.
    if (auto again = q.again.find(name); again != q.again.end()) {
      updates.clear();
      for (const Value& v : again->second) updates.push_back(Update{v, {}});
      return Watch{Watch::When::Held, std::move(updates), {}};
    }
    // A field that is not named in `later` is answered at once, and `times`, `heldThreads` and
    // `after` have no effect on it.
    if (q.later.count(name) == 0) return Watch{Watch::When::Sync, std::move(updates), {}};
    std::vector<Update> times;
    // Repeats the whole list of updates: one update with `times` 3 becomes three equal deliveries,
    // and `times` 0 leaves none.
    for (int i = 0; i < q.times; ++i) times.insert(times.end(), updates.begin(), updates.end());
    // With threads set, the updates wait for ReleaseShuffled; without them they are marked Later
    // and `after` gives the delay.
    return Watch{q.heldThreads != 0 ? Watch::When::Held : Watch::When::Later, std::move(times), {}, q.after};
  };
  auto script = [&](const std::string& resource, const std::map<std::string, std::pair<types::Type, Value>>& fields) {
    // The types are gathered in a pass of their own because AddResource takes them all at once.
    // The resource is thus declared before the watches on its fields are registered.
    std::map<std::string, types::Type> types;
    for (const auto& [name, field] : fields) types[name] = field.first;
    runtime.AddResource(resource, types);
    for (const auto& [name, field] : fields) runtime.OnWatch(name, how(name, {Update{field.second, {}}}));
  };
  script("r", q.fields);
  runtime.OnCreate("r", {Created("r", "1")});
  if (q.items != 0) {
    std::map<std::string, types::Type> types;
    for (const auto& [name, field] : q.itemFields) {
      types[name] = field.first;
      // No updates are passed, since the value depends on which item is watched. `how` settles
      // just the mode here, and the function set in `w.of` makes the updates for each resource.
      Watch w = how(name, {});
      // Repeating an empty list in `how` gives an empty list, so the repeat count has to be
      // applied again when the item's own updates are made.
      const int times = q.later.count(name) != 0 ? q.times : 1;
      // The value function and the count are captured by copy, so the stored function keeps no
      // reference into `q` or to this loop's variables.
      w.of = [value = field.second, times](const llx::Resource& r) {
        // The id of an item is its index as text, as ManyResources makes it, and std::stoll throws
        // on an id that does not start with a number. Item "12" gets a = 12, b = 12 % 7 = 5 and c
        // = "keep".
        const int64_t i = std::stoll(r.YxlID());
        return std::vector<Update>(static_cast<size_t>(times), Update{value(i), {}});
      };
      runtime.OnWatch(name, std::move(w));
    }
    runtime.AddResource("x", types);
  }
  // A query that creates "r2" must fill `madeFields` even if it reads none of them, or "r2" is not
  // declared here. ResourceOfListPerRun gives it a field for that reason.
  if (q.madeFields.empty()) return;
  script("r2", q.madeFields);
  runtime.OnCreateFromArgs("r2", q.madeMost);
}

// The counterpart of Serve for its two Held cases, tested by the same settings: `again` needs the
// plain release, `heldThreads` the shuffled one. With neither set this does nothing, so it can be
// called for any query.
void ReleaseHeld(FakeRuntime& runtime, const Query& q) {
  if (!q.again.empty()) runtime.Release();
  if (q.heldThreads != 0) runtime.ReleaseShuffled(q.heldThreads, 20261218);
}

namespace {

// Shortens one value: the int 7 gives 7, item 12 gives x/12, a short text is quoted, a list of
// three gives [3], and other kinds give a question mark.
std::string Element(const Value& e) {
  if (const int64_t* i = e.if_int()) return std::to_string(*i);
  if (const llx::Resource* r = e.if_resource()) return r->YxlName() + "/" + r->YxlID();
  if (const std::string* t = e.if_text()) {
    // Up to 40 bytes the text is shown; from 41 on just its size is, so a text doubled many times
    // does not end up in the result.
    return t->size() <= 40 ? "\"" + *t + "\"" : "<" + std::to_string(t->size()) + " bytes>";
  }
  if (const ValueList* l = e.if_list()) return "[" + std::to_string(l->size()) + "]";
  return "?";
}

// Works down through wrappers until it meets a plain value: raw data leads to its value or error,
// and a map with a single value leads to that value. An error nested inside a block is therefore
// reported like one at the top.
std::string EndingOf(const Value& v) {
  if (const RawData* d = v.if_data()) return d->Error ? "error: " + d->Error.Text().substr(0, 300) : EndingOf(d->value);
  if (const ValueMap* m = v.if_map()) {
    // A block's value: its entrypoints' values by checksum, beside what it
    // ran on and how it went.
    const Value* only = nullptr;
    for (const auto& [key, e] : *m) {
      // These three keys are not values of the block, so they must not count towards its one
      // value.
      if (key == "_" || key == "__t" || key == "__s") continue;
      // Any map is read as a block, so a dict with two members of its own ends up here too.
      if (only != nullptr) return "a block of more than one value";
      only = &e;
    }
    return only != nullptr ? EndingOf(*only) : "a block of no value";
  }
  if (const bool* b = v.if_bool()) return *b ? "true" : "false";
  // Ints and texts share the format of list elements; the other kinds that Element knows are not
  // passed on from here.
  if (v.is(Value::Kind::Text) || v.is(Value::Kind::Int)) return Element(v);
  const ValueList* l = v.if_list();
  if (l == nullptr) return "not a list";
  // The list is given by its size and its two ends: the ints 0 to 4 give "5: 0..4", a list of one
  // gives its element twice, and an empty list gives "0:" alone, as front and back need an
  // element.
  std::string out = std::to_string(l->size()) + ":";
  if (!l->empty()) out += " " + Element(l->front()) + ".." + Element(l->back());
  return out;
}

}  // namespace

// Checks for a null pointer and for an error before it looks at the value. The error text is cut
// at 300 bytes, the same as in EndingOf, so an error reads alike at either depth.
std::string Ending(const RawDataPtr& v) {
  if (!v) return "none";
  if (v->Error) return "error: " + v->Error.Text().substr(0, 300);
  return EndingOf(v->value);
}

// Looks for the fixed wording in front of the limit, anywhere in the text, so the match holds for
// any limit and with a prefix before it. The phrases have to stay in step with the messages they
// are matched against.
bool IsBudgetError(std::string_view text) {
  for (std::string_view part :
       {"a step of the query did more work than ", "the query holds more than ", "the query created more than ",
        "the steps of the query did more work than ", "the query did more work than "}) {
    if (text.find(part) != std::string_view::npos) return true;
  }
  return false;
}

namespace {

// The text of the error, by code id the first, among the values last
// reported in `log` for which `wanted` holds.
template <class Wanted>
std::string FirstErrorAmong(const std::vector<RawResult>& log, const Wanted& wanted) {
  // Errors are rare: only the points that ever reported one are looked at.
  std::unordered_map<std::string_view, const RawDataPtr*> latest;
  // The first pass notes the code ids that ever had an error. The second then follows just those
  // ids and overwrites the entry at each report, so the last one stands. With reports a: error, b:
  // error, a: fine, only b still counts as failed.
  for (const RawResult& r : log) {
    if (r.Data && r.Data->Error) latest[r.CodeID] = nullptr;
  }
  if (latest.empty()) return "";
  for (const RawResult& r : log) {
    // The map stores pointers into `log`, not copies, so `log` must stay unchanged until the text
    // has been picked. Each key came from `log`, so this pass replaces all the null entries.
    if (auto it = latest.find(r.CodeID); it != latest.end()) it->second = &r.Data;
  }
  const std::string_view* first = nullptr;
  std::string text;
  for (const auto& [code_id, v] : latest) {
    // The last report may carry no data or no error, which drops the id. The map has no fixed
    // order, so the smallest id is sought to make the answer repeatable; ids compare as text,
    // which puts "10" before "9".
    if (!*v || !(*v)->Error || (first != nullptr && code_id >= *first)) continue;
    std::string t = (*v)->Error.Text();
    if (!wanted(t)) continue;
    // Set after `wanted` has agreed, so an error of another kind with a smaller id does not hide a
    // match. The pointer to the key stays good because the map is not changed in this loop.
    first = &code_id;
    text = std::move(t);
  }
  return text;
}

}  // namespace

std::string BudgetErrorAmong(const std::vector<RawResult>& log) {
  return FirstErrorAmong(log, [](const std::string& t) { return IsBudgetError(t); });
}

// `part` is matched as a plain piece of text with regard to case, and an empty `part` matches any
// error. The captured view is used only while this call runs.
std::string ErrorAmong(const std::vector<RawResult>& log, std::string_view part) {
  return FirstErrorAmong(log, [part](const std::string& t) { return t.find(part) != std::string::npos; });
}

// The ints 0 to n - 1 as part of the code itself, where IntsValue makes the same ints as data for
// the runtime to deliver. n must not be negative, as the cast to size_t would ask for a huge
// reservation.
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
  // The filter's value is a where over the same list with the same filter, so for n of at least 1
  // no run can finish before another has. With n = 0 there is no element to run it for.
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  uint64_t list = b.Literal(main, IntsLiteral(n));
  uint64_t filter = b.AddBlock();
  b.Placeholder(filter, types::Int());
  // A block can name itself because AddBlock gives out its id before the block has any steps.
  b.Entrypoint(Where(b, filter, list, filter));
  return Finish(b, Where(b, main, list, filter));
}

// `blocks` distinct blocks, each a where over `list` (of `main`) in the
// next, the innermost's value `innermost(block)`: the where in `main`.
template <class Innermost>
uint64_t NestedWheres(CodeBuilder& b, uint64_t main, uint64_t list, int blocks, const Innermost& innermost) {
  // Works from the outside in: the next block is added before the current one is filled, since the
  // where inside needs its id. The loop makes blocks 2 to `blocks` and the one left over gets the
  // innermost value, so a count below 1 still gives one block.
  uint64_t first = b.AddBlock();
  uint64_t block = first;
  for (int k = 1; k < blocks; ++k) {
    uint64_t next = b.AddBlock();
    b.Placeholder(block, types::Int());
    b.Entrypoint(Where(b, block, list, next));
    block = next;
  }
  b.Placeholder(block, types::Int());
  b.Entrypoint(innermost(block));
  return Where(b, main, list, first);
}

Query NestedFilters(int blocks) {
  // Each level has two elements, so running the block for each element doubles the runs per level:
  // 3 blocks make 2 + 4 + 8 = 14 runs, 10 blocks make 2046. The code grows by just a few steps per
  // level.
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  uint64_t list = b.Literal(main, IntsLiteral(2));
  return Finish(
      b, NestedWheres(b, main, list, blocks, [&](uint64_t block) { return b.Literal(block, BoolPrimitive(true)); }));
}

Query TwoIfs() {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  uint64_t self = b.AddBlock();
  // The condition is the literal true, so nothing in the data can end the recursion, and no list
  // is involved either. The block takes no parameters, hence the empty argument list.
  auto run_self = [&](uint64_t block) {
    return b.Global(block, "if", types::Block(),
                    {BoolPrimitive(true), BlockArg(self), ArrayPrimitive({}, types::Any())});
  };
  b.Entrypoint(run_self(self));
  b.Entrypoint(run_self(self));
  return Finish(b, run_self(main));
}

// ---- growth ---------------------------------------------------------------------------

namespace {

namespace code = types::code;

// Built at the first call and kept for the rest of the program, so the reference returned stays
// valid.
const types::Type& IntList() {
  static const types::Type t = types::Array(types::Int());
  return t;
}

// The literal [a, b] of two refs.
uint64_t Pair(CodeBuilder& b, uint64_t block, uint64_t a, uint64_t c, const types::Type& element) {
  // `element` is the type of one element, not of the pair. When both refs name one step, the code
  // grows by a single literal while the content doubles.
  return b.Literal(block, ArrayPrimitive({Ref(a), Ref(c)}, element));
}

uint64_t Dict(CodeBuilder& b, uint64_t block, uint64_t of) { return b.Global(block, "dict", types::Dict(), {Ref(of)}); }

// k steps from `first`, each `step(b, main, previous)`.
template <class Step>
Query Steps(int k, Primitive first, const Step& step) {
  // Each step gets the result of the one before, and the last one is the query's value. With k = 0
  // that is the first literal itself.
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  uint64_t v = b.Literal(main, std::move(first));
  for (int i = 0; i < k; ++i) v = step(b, main, v);
  return Finish(b, v);
}

Primitive TextAB() { return StringPrimitive("ab"); }

}  // namespace

Query TextDoublings(int k) {
  // The text starts at 2 bytes and doubles per step, so it ends at 2 to the power k + 1: k = 10
  // gives 2048 bytes from ten steps.
  return Steps(k, TextAB(), [](CodeBuilder& b, uint64_t main, uint64_t t) {
    return b.Function(main, Op("+", code::String), types::String(), t, {Ref(t)});
  });
}

Query DictTextDoublings(int k) {
  // Doubles at the same rate as TextDoublings, but the left side goes through a dict call first,
  // so the operator meets a value of the declared type Dict.
  return Steps(k, TextAB(), [](CodeBuilder& b, uint64_t main, uint64_t t) {
    return b.Function(main, Op("+", code::String), types::String(), Dict(b, main, t), {Ref(t)});
  });
}

Query JoinDoublings(int k) {
  // The growth comes through a list here: each step joins a pair that names the previous text
  // twice.
  return Steps(k, TextAB(), [](CodeBuilder& b, uint64_t main, uint64_t t) {
    return b.Function(main, "join", types::String(), Pair(b, main, t, t, types::String()), {StringPrimitive("")});
  });
}

Query ListDoublings(int k) {
  // From [0, 1] the list reaches 2 to the power k + 1 elements, 16 for k = 3.
  return Steps(k, IntsLiteral(2),
               [](CodeBuilder& b, uint64_t main, uint64_t l) { return b.Function(main, "+", IntList(), l, {Ref(l)}); });
}

Query FlatDoublings(int k) {
  // Each step flattens a list holding the previous list twice, so the pair is one short literal
  // and the copying happens in flat.
  return Steps(k, IntsLiteral(2), [](CodeBuilder& b, uint64_t main, uint64_t l) {
    return b.Function(main, "flat", IntList(), Pair(b, main, l, l, IntList()));
  });
}

Query DictFlatDoublings(int k) {
  // The same pair goes through a dict call before flat, so that flat is called on a value typed
  // Dict.
  return Steps(k, IntsLiteral(2), [](CodeBuilder& b, uint64_t main, uint64_t l) {
    return b.Function(main, "flat", types::Dict(), Dict(b, main, Pair(b, main, l, l, types::Dict())));
  });
}

Query MapFlatDoublings(int k) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  uint64_t twice = b.AddBlock();
  uint64_t x = b.Placeholder(twice, types::Int());
  // The block turns x into [x, x], so the map gives as many pairs as there are ints and flat then
  // doubles the list. The block runs once per element: for k = 3 that is 2 + 4 + 8 = 14 runs.
  b.Entrypoint(Pair(b, twice, x, x, types::Int()));
  uint64_t l = b.Literal(main, IntsLiteral(2));
  for (int i = 0; i < k; ++i) {
    uint64_t pairs = b.Function(main, "map", types::Array(IntList()), l, {Ref(l), BlockArg(twice)});
    l = b.Function(main, "flat", IntList(), pairs);
  }
  return Finish(b, l);
}

Query ContainsNoneSquarings(int k) {
  // Equal elements on purpose: each one on the left matches each one on the right, which makes 2 x
  // 2 matching pairs in the first step. The list is compared with itself each time.
  std::vector<Primitive> zeros = {IntPrimitive(0), IntPrimitive(0)};
  return Steps(k, ArrayPrimitive(std::move(zeros), types::Int()), [](CodeBuilder& b, uint64_t main, uint64_t l) {
    return b.Function(main, "containsNone", IntList(), l, {Ref(l)});
  });
}

Query RecurseOfDoublings(int k) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  uint64_t l = b.Literal(main, IntsLiteral(2));
  // Each level holds the one below twice by reference, so there are just k + 1 lists to store,
  // while a walk that follows each reference meets [0, 1] 2 to the power k times: about a million
  // for k = 20.
  for (int i = 0; i < k; ++i) l = Pair(b, main, l, l, IntList());
  uint64_t d = Dict(b, main, l);
  uint64_t keep = b.AddBlock();
  b.Placeholder(keep, types::Dict());
  b.Placeholder(keep, types::Dict());
  // Both parameters are ignored and the answer is true, so the filter does not cut the walk short
  // anywhere.
  b.Entrypoint(b.Literal(keep, BoolPrimitive(true)));
  return Finish(b, b.Function(main, "recurse", types::Dict(), d, {Ref(d), BlockArg(keep)}));
}

Query CutDoubledText(int k, Cutting how, bool dict) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  // Each doubling doubles the number of lines too: k = 3 gives 16 bytes made up of 8 lines "a".
  uint64_t t = b.Literal(main, StringPrimitive("a\n"));
  for (int i = 0; i < k; ++i) t = b.Function(main, Op("+", code::String), types::String(), t, {Ref(t)});
  // Wraps the finished text once, so the doubling itself is the same with and without the dict.
  if (dict) t = Dict(b, main, t);
  const types::Type texts = types::Array(types::String());
  switch (how) {
    case Cutting::kSplit:
      return Finish(b, b.Function(main, "split", texts, t, {StringPrimitive("")}));
    case Cutting::kLines:
      return Finish(b, b.Function(main, "lines", texts, t));
    case Cutting::kFind:
      // The text holds no x, so this pattern matches the empty string at each position and the
      // number of matches follows the length of the text.
      return Finish(b, b.Function(main, "find", texts, t, {RegexPrimitive("x*")}));
  }
  // Reached only if `how` is none of the three listed cases.
  return {};
}

// ---- data -----------------------------------------------------------------------------

Query DeliveredInts(int64_t n) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  Query q = Finish(b, b.Function(main, "l", types::Array(types::Int()), Resource(b, main)));
  // The key has to equal the id of the step that reads it, since Serve registers the delivery
  // under this name.
  q.fields["l"] = {types::Array(types::Int()), IntsValue(n)};
  return q;
}

Query FilterInIf(int64_t n, bool literal) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  // The Query proper exists only once Finish has run, so the field is kept here until then and
  // moved across below.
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
  // The where is over the block's own parameter `p`, not over `list`, so the list gets in through
  // the arguments of the `if` below. For n = 10 the result is 0 to 4, whether the list is a
  // literal or delivered.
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
  // The field is read from the block's parameter, so the read takes place inside the block and not
  // in `main`.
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
  // One filter block serves all the inner lists, with `lists` x `each` comparisons in total: 100
  // lists of 1000 make 100,000, and each list keeps its first 500.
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
  // Keeps whatever it is shown, so the walk covers the whole document. With 3 keys of 4 ints each
  // there are 12 ints, 3 lists and the dict around them.
  b.Entrypoint(b.Literal(filter, BoolPrimitive(true)));
  Query q = Finish(b, b.Function(main, "recurse", types::Dict(), d, {Ref(d), BlockArg(filter)}));
  std::vector<ValueMap::Entry> entries;
  entries.reserve(static_cast<size_t>(keys));
  Value list = IntsValue(each);
  for (int64_t i = 0; i < keys; ++i) entries.emplace_back("k" + std::to_string(i), list);
  q.fields["d"] = {types::Dict(), Value::Map(ValueMap(std::move(entries)))};
  return q;
}

// ---- budget ---------------------------------------------------------------------------

namespace {

// A block of one int parameter: `x <op> than`.
uint64_t Compare(CodeBuilder& b, std::string_view op, int64_t than) {
  // The parameter stands on the left: ">" with 1 keeps 2 and up. Below is the same with a fixed
  // "<".
  uint64_t block = b.AddBlock();
  uint64_t x = b.Placeholder(block, types::Int());
  b.Entrypoint(b.Function(block, Op(op, code::Int), types::Bool(), x, {IntPrimitive(than)}));
  return block;
}

// `type` is the type of the whole result, so a body that gives a list of ints needs a list of
// lists here.
uint64_t MapOfInts(CodeBuilder& b, uint64_t block, uint64_t list, uint64_t body, const types::Type& type) {
  return b.Function(block, "map", type, list, {Ref(list), BlockArg(body)});
}

// `map(x => x + 1)` over the ints `list`.
uint64_t PlusOne(CodeBuilder& b, uint64_t block, uint64_t list) {
  uint64_t body = b.AddBlock();
  uint64_t x = b.Placeholder(body, types::Int());
  b.Entrypoint(b.Function(body, Op("+", code::Int), types::Int(), x, {IntPrimitive(1)}));
  return MapOfInts(b, block, list, body, IntList());
}

// Reads the field "l" of "r", n ints, which `q` then delivers.
uint64_t IntsField(CodeBuilder& b, uint64_t block, Query& q, int64_t n) {
  // Has an effect on `q` besides adding steps: it sets the entry "l". A second call on one Query
  // replaces the first value.
  q.fields["l"] = {IntList(), IntsValue(n)};
  return b.Function(block, "l", IntList(), Resource(b, block));
}

// `t = t + t`, k times from the literal `first`.
uint64_t DoubledText(CodeBuilder& b, uint64_t block, std::string first, int k) {
  uint64_t t = b.Literal(block, StringPrimitive(first));
  // The final size is the length of `first` times 2 to the power k: "ab" with k = 10 makes 2048
  // bytes.
  for (int i = 0; i < k; ++i) t = b.Function(block, Op("+", code::String), types::String(), t, {Ref(t)});
  return t;
}

// `[t, t, ...]`, n refs to the text `t`: the list made, none of it given.
uint64_t TextRefs(CodeBuilder& b, uint64_t block, uint64_t t, int64_t n) {
  // Each element refers to the same step, so the text is computed once however long the list is.
  std::vector<Primitive> refs(static_cast<size_t>(n), Ref(t));
  return b.Literal(block, ArrayPrimitive(std::move(refs), types::String()));
}

// `l = l + l`, k times from [0, 1].
uint64_t DoubledList(CodeBuilder& b, uint64_t block, int k) {
  uint64_t l = b.Literal(block, IntsLiteral(2));
  // Ends with 2 to the power k + 1 ints, 0 and 1 in turn.
  for (int i = 0; i < k; ++i) l = b.Function(block, "+", IntList(), l, {Ref(l)});
  return l;
}

// `q` with the fields that `data` collected.
Query With(Query q, Query data) {
  // Carries over `fields` and nothing else, and replaces what `q` had there. Other settings
  // collected in `data` must be moved by the caller, as EndingCall does with `later`.
  q.fields = std::move(data.fields);
  return q;
}

}  // namespace

Query SeparateFilters(int64_t n, int filters, bool literal) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  Query data;
  uint64_t list = literal ? b.Literal(main, IntsLiteral(n)) : IntsField(b, main, data, n);
  uint64_t last = 0;
  for (int i = 0; i < filters; ++i) {
    // Zero stands for no filter yet. A filter becomes an entrypoint when the next is about to be
    // made, which leaves the last one for Finish, so `filters` must be at least 1.
    if (last != 0) b.Entrypoint(last);
    // The bound drops by one each time, which keeps the filters different from each other: n = 100
    // with three filters gives the bounds 50, 49 and 48.
    last = Where(b, main, list, Below(b, n / 2 - i));
  }
  return With(Finish(b, last), std::move(data));
}

Query FilterChain(int64_t n) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  Query data;
  // None of the three filters drops anything, so each stage handles all n ints. For n = 4 the
  // values go from 0..3 to 1..4, then 2..5, and end as 3..6. A changed bound would alter how much
  // the later stages do.
  uint64_t l = Where(b, main, IntsField(b, main, data, n), Compare(b, ">=", 0));
  l = Where(b, main, PlusOne(b, main, l), Compare(b, ">", 0));
  l = Where(b, main, PlusOne(b, main, l), Compare(b, ">", 1));
  return With(Finish(b, PlusOne(b, main, l)), std::move(data));
}

Query FlatOfFives(int64_t n) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  Query data;
  uint64_t l = IntsField(b, main, data, n);
  uint64_t five = b.AddBlock();
  uint64_t x = b.Placeholder(five, types::Int());
  // Five refs to the one parameter turn n ints into 5n after flat. The filter that follows is true
  // for all of them, so 1000 ints end as 5000.
  b.Entrypoint(b.Literal(five, ArrayPrimitive({Ref(x), Ref(x), Ref(x), Ref(x), Ref(x)}, types::Int())));
  uint64_t flat = b.Function(main, "flat", IntList(), MapOfInts(b, main, l, five, types::Array(IntList())));
  return With(Finish(b, Where(b, main, flat, Compare(b, ">=", 0))), std::move(data));
}

Query LongLines(int64_t bytes, int64_t lines) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  const types::Type texts = types::Array(types::String());
  uint64_t t = b.Function(main, "t", types::String(), Resource(b, main));
  uint64_t cut = b.Function(main, "lines", texts, t);
  uint64_t filter = b.AddBlock();
  uint64_t x = b.Placeholder(filter, types::String());
  uint64_t length = b.Function(filter, "length", types::Int(), x);
  // Compares the length of the line, not its text, so a line of up to 3 letters is dropped.
  b.Entrypoint(b.Function(filter, Op(">", code::Int), types::Bool(), length, {IntPrimitive(3)}));
  Query q = Finish(b, b.Function(main, "where", texts, cut, {Ref(cut), BlockArg(filter)}));
  // The bytes besides line feeds spread evenly, then shifted by 2 between
  // each pair of lines.
  const int64_t chars = bytes - lines;
  std::string text;
  text.reserve(static_cast<size_t>(bytes));
  for (int64_t i = 0; i < lines; ++i) {
    // The difference of two running totals spreads the rounding without losing a byte. For 44
    // bytes in 4 lines there are 40 letters, 10 per line, and the shift makes them 8, 12, 8 and
    // 12. Each line needs an even share of at least 2, or the length passed to append would fall
    // below zero.
    int64_t even = (i + 1) * chars / lines - i * chars / lines;
    text.append(static_cast<size_t>(even + (i % 2 == 0 ? -2 : 2)), static_cast<char>('a' + i % 26));
    text.push_back('\n');
  }
  q.fields["t"] = {types::String(), Value::Text(std::move(text))};
  return q;
}

Query FieldInResourceBlock(int64_t n) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  uint64_t r = Resource(b, main);
  // Made with AddBlock where FilterInResourceBlock uses AddSingleValueBlock, and the call is typed
  // Block to go with it, so the list arrives as one value inside a block.
  uint64_t body = b.AddBlock();
  uint64_t self = b.Placeholder(body, types::Resource("r"));
  b.Entrypoint(b.Function(body, "l", IntList(), self));
  Query q = Finish(b, b.Function(main, "{}", types::Block(), r, {BlockArg(body)}));
  q.fields["l"] = {IntList(), IntsValue(n)};
  return q;
}

Query FieldInList(int64_t n) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  Query data;
  uint64_t l = IntsField(b, main, data, n);
  return With(Finish(b, b.Literal(main, ArrayPrimitive({Ref(l)}, IntList()))), std::move(data));
}

Query FieldTwiceInList(int64_t n) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  Query data;
  // The field is read by one step and named twice, so n ints are delivered while the result
  // written out holds 2n.
  uint64_t l = IntsField(b, main, data, n);
  const types::Type nested = types::Array(IntList());
  return With(Finish(b, b.Literal(main, ArrayPrimitive({Ref(l), Ref(l)}, nested))), std::move(data));
}

Query MapOfFiltersBesideField(int64_t maps, int64_t each, int64_t field, bool field_first) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  Query data;
  // Entrypoints are listed in the order they are marked, so reading the field here or after the
  // map puts it before or after the map's own steps. The result and the delivered value stay the
  // same.
  if (field_first) b.Entrypoint(IntsField(b, main, data, field));
  uint64_t list = b.Literal(main, IntsLiteral(maps));
  uint64_t body = b.AddBlock();
  b.Placeholder(body, types::Int());
  // The literal belongs to the body, so it is part of each run. 100 maps over 1000 ints compare
  // 100,000 times and keep 500 ints per run.
  uint64_t inner = b.Literal(body, IntsLiteral(each));
  b.Entrypoint(Where(b, body, inner, Below(b, each / 2)));
  uint64_t top = MapOfInts(b, main, list, body, types::Array(IntList()));
  if (!field_first) b.Entrypoint(IntsField(b, main, data, field));
  return With(Finish(b, top), std::move(data));
}

Query MapOfDoubledTexts(int64_t texts, int k) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  uint64_t t = DoubledText(b, main, "ab", k);
  uint64_t list = TextRefs(b, main, t, texts);
  uint64_t twice = b.AddBlock();
  uint64_t x = b.Placeholder(twice, types::String());
  // The refs share one text but each run makes a text of its own, twice as long. With k = 10 and
  // 100 texts that is 100 x 4096 bytes, from a shared text of 2048.
  b.Entrypoint(b.Function(twice, Op("+", code::String), types::String(), x, {Ref(x)}));
  return Finish(b, b.Function(main, "map", types::Array(types::String()), list, {Ref(list), BlockArg(twice)}));
}

Query FilterOfFlatBig(int64_t n, int k) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  uint64_t big = DoubledList(b, main, k);
  uint64_t list = b.Literal(main, IntsLiteral(n));
  uint64_t body = b.AddBlock();
  b.Placeholder(body, types::Int());
  // Each run flattens a list around `big`, so it produces 2 to the power k + 1 ints again. For n =
  // 100 and k = 10 that adds up to 204,800.
  uint64_t wrapped = b.Literal(body, ArrayPrimitive({Ref(big)}, IntList()));
  b.Entrypoint(b.Function(body, "flat", IntList(), wrapped));
  // The call names big after its block, as compiled code names what its
  // block uses of the enclosing one: it is computed before the runs.
  return Finish(b, b.Function(main, "where", IntList(), list, {Ref(list), BlockArg(body), Ref(big)}));
}

Query MapOfGrownBig(int64_t n, int k) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  uint64_t big = DoubledList(b, main, k);
  uint64_t list = b.Literal(main, IntsLiteral(n));
  uint64_t body = b.AddBlock();
  b.Placeholder(body, types::Int());
  // Appending one int makes each run build a list one longer than `big`, and the map keeps all n
  // of them. `big` is named after the block in the call below, as in FilterOfFlatBig.
  b.Entrypoint(b.Function(body, "+", IntList(), big, {ArrayPrimitive({IntPrimitive(1)}, types::Int())}));
  return Finish(b, b.Function(main, "map", types::Array(IntList()), list, {Ref(list), BlockArg(body), Ref(big)}));
}

Query SplitTexts(int texts, int k) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  uint64_t last = 0;
  // The texts begin as "ab", "cd" and so on up to "yz", which makes 13 different ones; the 14th
  // would be "ab" again and so equal to the first.
  for (int i = 0; i < texts; ++i) {
    if (last != 0) b.Entrypoint(last);
    // Texts of their own: equal steps would be one step.
    std::string first = {static_cast<char>('a' + 2 * i % 26), static_cast<char>('b' + 2 * i % 26)};
    uint64_t t = DoubledText(b, main, std::move(first), k);
    last = b.Function(main, "split", types::Array(types::String()), t, {StringPrimitive("")});
  }
  return Finish(b, last);
}

Query ResourcePerRun(int64_t values, size_t most) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  uint64_t grow = b.AddBlock();
  // Runs `grow` with one argument. The condition is the literal true, so the recursion has no end
  // of its own.
  auto run = [&](uint64_t block, Primitive n) {
    return b.Global(block, "if", types::Block(),
                    {BoolPrimitive(true), BlockArg(grow), ArrayPrimitive({std::move(n)}, types::Any())});
  };
  // The argument numbers the runs like nodes of a binary tree: run n starts 2n and 2n + 1. From 1
  // come 2 and 3, then 4 to 7, so no two runs share a number within the range of the ints.
  uint64_t n = b.Placeholder(grow, types::Int());
  // As the run numbers differ, so do these ids, and each run asks for a resource of its own: run 5
  // creates id 6 and then starts runs 10 and 11.
  uint64_t id = b.Function(grow, Op("+", code::Int), types::Int(), n, {IntPrimitive(1)});
  uint64_t made = b.Global(grow, "r2", types::Resource("r2"), {StringPrimitive("id"), Ref(id)});
  b.Entrypoint(b.Function(grow, "m", IntList(), made));
  uint64_t twice = b.Function(grow, Op("+", code::Int), types::Int(), n, {Ref(n)});
  uint64_t next = b.Function(grow, Op("+", code::Int), types::Int(), twice, {IntPrimitive(1)});
  b.Entrypoint(run(grow, Ref(twice)));
  b.Entrypoint(run(grow, Ref(next)));
  Query q = Finish(b, run(main, IntPrimitive(1)));
  q.madeFields["m"] = {IntList(), IntsValue(values)};
  // Serve hands this on to OnCreateFromArgs together with the name "r2".
  q.madeMost = most;
  return q;
}

// ---- cases found from outside ---------------------------------------------------------

namespace {

const types::Type& Texts() {
  static const types::Type t = types::Array(types::String());
  return t;
}

// A value of the texts `make(i)` for i below n.
template <class Make>
Value TextsValue(int64_t n, const Make& make) {
  ValueList values;
  values.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) values.push_back(Value::Text(make(i)));
  return Value::List(std::move(values));
}

// A dict of the one member `key`.
Value DictOf(std::string key, Value member) {
  // Filled with emplace_back and not from a braced list, because the elements of an initializer
  // list are constant and the member would be copied, which costs a lot for a large list.
  std::vector<ValueMap::Entry> entries;
  entries.emplace_back(std::move(key), std::move(member));
  return Value::Map(ValueMap(std::move(entries)));
}

// Reads the field `name` of "r", which `q` then delivers as `value`.
uint64_t Field(CodeBuilder& b, uint64_t block, Query& q, const std::string& name, const types::Type& type,
               Value value) {
  // Recorded under the same name that the step below reads, which keeps code and delivery in
  // agreement. Two calls with one name leave the later value.
  q.fields[name] = {type, std::move(value)};
  return b.Function(block, name, type, Resource(b, block));
}

// A block of `params` parameters of `type` whose value is `last(b, block,
// x)`, x the last parameter.
template <class Body>
uint64_t BlockOf(CodeBuilder& b, int params, const types::Type& type, const Body& last) {
  uint64_t block = b.AddBlock();
  uint64_t x = 0;
  // Just the last parameter is handed to `last`, which suits a dict's where: it takes two
  // parameters and the element is the second.
  for (int i = 0; i < params; ++i) x = b.Placeholder(block, type);
  b.Entrypoint(last(b, block, x));
  return block;
}

// `list.<id>(block)`, naming after the block the steps of `block` that it
// uses of this one, as compiled code does: they are computed before the
// runs.
uint64_t BlockCall(CodeBuilder& b, uint64_t block, std::string_view id, const types::Type& type, uint64_t list,
                   uint64_t body, std::vector<uint64_t> uses = {}) {
  // The order matters: list, block, then the outer steps. A body that reads a step of the calling
  // block has to be given that step in `uses`.
  std::vector<Primitive> args = {Ref(list), BlockArg(body)};
  for (uint64_t u : uses) args.push_back(Ref(u));
  return b.Function(block, id, type, list, std::move(args));
}

// A where over [0, 1] whose filter runs the same where again, in `block`.
uint64_t RunawayFilter(CodeBuilder& b, uint64_t block) {
  // Like SelfFilter, but it adds itself to a block that may hold other steps and uses a fixed list
  // of two, so it can stand beside work that does end.
  uint64_t list = b.Literal(block, IntsLiteral(2));
  uint64_t filter = b.AddBlock();
  b.Placeholder(filter, types::Int());
  b.Entrypoint(Where(b, filter, list, filter));
  return Where(b, block, list, filter);
}

// `dict[key]`.
uint64_t Member(CodeBuilder& b, uint64_t block, uint64_t dict, std::string_view key) {
  // The result is typed Dict whatever the member holds, so calls made on it work on a declared
  // dict even for a list or a text.
  return b.Function(block, "[]", types::Dict(), dict, {StringPrimitive(key)});
}

}  // namespace

Query FilterByConfig(int64_t rules, int64_t zones) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  Query data;
  uint64_t list = Field(b, main, data, "rules", IntList(), IntsValue(rules));
  uint64_t cfg = Field(b, main, data, "cfg", types::Dict(),
                       DictOf("zones", TextsValue(zones, [](int64_t i) { return "zone-" + std::to_string(i); })));
  uint64_t body = BlockOf(b, 1, types::Int(), [&](CodeBuilder& c, uint64_t block, uint64_t) {
    // The answer does not depend on the element: with at least one zone all the rules stay, with
    // none they all go. What varies is how much data `cfg` drags into each run.
    uint64_t length = c.Function(block, "length", types::Int(), Member(c, block, cfg, "zones"));
    return c.Function(block, Op(">", code::Int), types::Bool(), length, {IntPrimitive(0)});
  });
  return With(Finish(b, BlockCall(b, main, "where", IntList(), list, body, {cfg})), std::move(data));
}

Query MapOfMemberLength(int64_t n, int64_t items) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  Query data;
  uint64_t d = Field(b, main, data, "d", types::Dict(), DictOf("items", IntsValue(items)));
  uint64_t list = b.Literal(main, IntsLiteral(n));
  uint64_t body = BlockOf(b, 1, types::Int(), [&](CodeBuilder& c, uint64_t block, uint64_t) {
    // Each run gives the same number, so n = 3 with 5 items ends as [5, 5, 5].
    return c.Function(block, "length", types::Int(), Member(c, block, d, "items"));
  });
  return With(Finish(b, BlockCall(b, main, "map", IntList(), list, body, {d})), std::move(data));
}

Query SplitLines(int64_t lines) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  Query data;
  std::string text;
  text.reserve(static_cast<size_t>(lines) * 8);
  // A line is 7 characters and the line feed before all but the first makes 8 x `lines` - 1 bytes.
  // Splitting at the blanks gives 4 pieces per line, so 1000 lines become 4000 texts.
  for (int64_t i = 0; i < lines; ++i) text += i == 0 ? "a b c d" : "\na b c d";
  uint64_t t = Field(b, main, data, "t", types::String(), Value::Text(std::move(text)));
  uint64_t cut = b.Function(main, "lines", Texts(), t);
  uint64_t body = BlockOf(b, 1, types::String(), [](CodeBuilder& c, uint64_t block, uint64_t x) {
    return c.Function(block, "split", Texts(), x, {StringPrimitive(" ")});
  });
  return With(Finish(b, BlockCall(b, main, "map", types::Array(Texts()), cut, body)), std::move(data));
}

Query MemberFilters(int64_t n, int filters) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  Query data;
  uint64_t d = Field(b, main, data, "d", types::Dict(), DictOf("items", IntsValue(n)));
  uint64_t items = Member(b, main, d, "items");
  for (int i = 0; i < filters; ++i) {
    // A dict's where hands its block the position and the element.
    uint64_t body = BlockOf(b, 2, types::Dict(), [&](CodeBuilder& c, uint64_t block, uint64_t x) {
      // The changing bound keeps the filters different from each other. They are entrypoints
      // beside the main result, which is the map over all n items further down.
      return c.Function(block, Op("<", code::Int), types::Bool(), x, {IntPrimitive(n / 2 - i)});
    });
    b.Entrypoint(BlockCall(b, main, "where", types::Dict(), items, body));
  }
  uint64_t plus = BlockOf(b, 1, types::Dict(), [](CodeBuilder& c, uint64_t block, uint64_t x) {
    return c.Function(block, Op("+", code::Int), types::Int(), x, {IntPrimitive(1)});
  });
  return With(Finish(b, BlockCall(b, main, "map", IntList(), items, plus)), std::move(data));
}

Query DictsByMember(int64_t n) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  Query data;
  ValueList dicts;
  dicts.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    dicts.push_back(Value::Map(ValueMap({{"a", Value::Int(i)}, {"b", Value::Int(2 * i)}})));
  }
  const types::Type list_type = types::Array(types::Dict());
  uint64_t l = Field(b, main, data, "l", list_type, Value::List(std::move(dicts)));
  uint64_t above = BlockOf(b, 1, types::Dict(), [&](CodeBuilder& c, uint64_t block, uint64_t x) {
    // Greater than n / 2 - 1 means n / 2 and up. For n = 10 the dicts with a from 5 to 9 stay, and
    // the map then takes their b: 10, 12, 14, 16 and 18.
    return c.Function(block, Op(">", code::Int), types::Bool(), Member(c, block, x, "a"), {IntPrimitive(n / 2 - 1)});
  });
  uint64_t kept = BlockCall(b, main, "where", list_type, l, above);
  uint64_t member =
      BlockOf(b, 1, types::Dict(), [](CodeBuilder& c, uint64_t block, uint64_t x) { return Member(c, block, x, "b"); });
  return With(Finish(b, BlockCall(b, main, "map", list_type, kept, member)), std::move(data));
}

Query OverDelivered(std::string_view id, int64_t n) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  Query data;
  // The id decides the input: a dict for "keys" and "values", one list for "unique" and
  // "duplicates", and two lists for any other id.
  if (id == "keys" || id == "values") {
    std::vector<ValueMap::Entry> entries;
    entries.reserve(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) entries.emplace_back("k" + std::to_string(i), Value::Int(i));
    uint64_t d = Field(b, main, data, "d", types::Dict(), Value::Map(ValueMap(std::move(entries))));
    const types::Type type = id == "keys" ? Texts() : types::Array(types::Dict());
    return With(Finish(b, b.Function(main, id, type, d)), std::move(data));
  }
  ValueList pairs;
  pairs.reserve(static_cast<size_t>(n));
  // Each int comes twice: n = 8 gives 0, 0, 1, 1, 2, 2, 3, 3, so there is something to find for
  // both "unique" and "duplicates".
  for (int64_t i = 0; i < n; ++i) pairs.push_back(Value::Int(i / 2));
  uint64_t l = Field(b, main, data, "l", IntList(), Value::List(std::move(pairs)));
  if (id == "unique" || id == "duplicates") return With(Finish(b, b.Function(main, id, IntList(), l)), std::move(data));
  ValueList middle;
  middle.reserve(static_cast<size_t>(n / 2));
  // Starts at a quarter of n so that the lists overlap in part: for n = 8 this one holds 2 to 5
  // while the first holds 0 to 3, so 2 and 3 are in both.
  for (int64_t i = 0; i < n / 2; ++i) middle.push_back(Value::Int(n / 4 + i));
  uint64_t m = Field(b, main, data, "m", IntList(), Value::List(std::move(middle)));
  return With(Finish(b, b.Function(main, id, IntList(), l, {Ref(m)})), std::move(data));
}

Query FilterOfPieces(int64_t bytes, bool lines) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  Query data;
  // A piece is 4 letters and all but the first have a separator before them, so p pieces take 5p -
  // 1 bytes: 24 bytes hold 5. For other sizes the text ends a few bytes short of `bytes`.
  const int64_t pieces = (bytes + 1) / 5;
  std::string text;
  text.reserve(static_cast<size_t>(bytes));
  for (int64_t i = 0; i < pieces; ++i) {
    if (i != 0) text.push_back(lines ? '\n' : ',');
    text += i % 2 == 0 ? "abcd" : "wxyz";
  }
  uint64_t t = Field(b, main, data, "t", types::String(), Value::Text(std::move(text)));
  uint64_t cut =
      lines ? b.Function(main, "lines", Texts(), t) : b.Function(main, "split", Texts(), t, {StringPrimitive(",")});
  uint64_t body = BlockOf(b, 1, types::String(), [](CodeBuilder& c, uint64_t block, uint64_t x) {
    // Pieces at even positions are "abcd" and stay, the others go: 3 out of 5.
    return c.Function(block, Op("==", code::String), types::Bool(), x, {StringPrimitive("abcd")});
  });
  return With(Finish(b, BlockCall(b, main, "where", Texts(), cut, body)), std::move(data));
}

Query FilterOfFilters(int64_t lists, int64_t each) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  Query data;
  const types::Type nested = types::Array(IntList());
  ValueList values(static_cast<size_t>(lists), IntsValue(each));
  uint64_t ll = Field(b, main, data, "ll", nested, Value::List(std::move(values)));
  uint64_t body = BlockOf(b, 1, IntList(), [&](CodeBuilder& c, uint64_t block, uint64_t x) {
    uint64_t length = c.Function(block, "length", types::Int(), Where(c, block, x, Below(c, each / 2)));
    // A list stays if its own filter kept something, which takes `each` of at least 2. With `each`
    // 1 the inner bound is 0 and nothing passes.
    return c.Function(block, Op(">", code::Int), types::Bool(), length, {IntPrimitive(0)});
  });
  return With(Finish(b, BlockCall(b, main, "where", nested, ll, body)), std::move(data));
}

Query FieldReadPerRun(int64_t runs, int64_t values) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  Query q;
  q.fields["f"] = {IntList(), IntsValue(values)};
  uint64_t r = Resource(b, main);
  uint64_t list = b.Literal(main, IntsLiteral(runs));
  uint64_t body = BlockOf(b, 1, types::Int(), [&](CodeBuilder& c, uint64_t block, uint64_t) {
    // The field is read inside the run from the resource that `main` made, and `main` itself has
    // no step that reads it. That is why the call names `r` and not the field.
    uint64_t length = c.Function(block, "length", types::Int(), c.Function(block, "f", IntList(), r));
    return c.Function(block, Op(">", code::Int), types::Bool(), length, {IntPrimitive(0)});
  });
  return With(Finish(b, BlockCall(b, main, "where", IntList(), list, body, {r})), std::move(q));
}

Query FilterBesideRunaway(int64_t n, bool runaway_first) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  // Marked as an entrypoint either before or after the filter's steps are made; the filter is the
  // main result both ways, and the runaway's checksum goes into `beside`.
  uint64_t runaway = runaway_first ? b.Entrypoint(RunawayFilter(b, main)) : 0;
  uint64_t filter = Where(b, main, b.Literal(main, IntsLiteral(n)), Below(b, n / 2));
  if (!runaway_first) runaway = b.Entrypoint(RunawayFilter(b, main));
  Query q = Finish(b, filter);
  q.beside = {b.Checksum(runaway)};
  return q;
}

Query TwoMapsOfFilters(int64_t maps, int64_t each, bool swapped) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  uint64_t list = b.Literal(main, IntsLiteral(maps));
  // The two maps differ by one in their bound, so their checksums can be told apart: for `each` 10
  // one keeps 0 to 4 per run, the other 0 to 3.
  auto map_keeping = [&](int64_t below) {
    uint64_t body = b.AddBlock();
    b.Placeholder(body, types::Int());
    uint64_t inner = b.Literal(body, IntsLiteral(each));
    b.Entrypoint(Where(b, body, inner, Below(b, below)));
    return MapOfInts(b, main, list, body, types::Array(IntList()));
  };
  uint64_t second = swapped ? b.Entrypoint(map_keeping(each / 2 - 1)) : 0;
  uint64_t first = map_keeping(each / 2);
  if (!swapped) second = b.Entrypoint(map_keeping(each / 2 - 1));
  // The map with the bound `each` / 2 is the main result in either order, so a swap changes the
  // order in the code but not which result `checksum` names.
  Query q = Finish(b, first);
  q.beside = {b.Checksum(second)};
  return q;
}

Query SelfFilterReadingField() {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  Query q;
  q.fields["name"] = {types::String(), Value::Text("a name")};
  uint64_t r = Resource(b, main);
  uint64_t self = b.AddBlock();
  b.Placeholder(self, types::String());
  // The block has two entrypoints, the field and the where that runs the block again, so each run
  // reads the field as well as starting two more runs.
  b.Entrypoint(b.Function(self, "name", types::String(), r));
  uint64_t pair = b.Literal(self, ArrayPrimitive({StringPrimitive("a"), StringPrimitive("b")}, types::String()));
  b.Entrypoint(BlockCall(b, self, "where", Texts(), pair, self, {r}));
  uint64_t start = b.Literal(main, ArrayPrimitive({StringPrimitive("s")}, types::String()));
  return With(Finish(b, BlockCall(b, main, "where", Texts(), start, self, {r})), std::move(q));
}

Query PairDoublingsCompared(int k) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  uint64_t l = b.Literal(main, IntsLiteral(2));
  // As in RecurseOfDoublings, k small literals stand for 2 to the power k copies of [0, 1]. Both
  // sides of the comparison are this one step.
  for (int i = 0; i < k; ++i) l = Pair(b, main, l, l, IntList());
  return Finish(b, b.Function(main, "==", types::Bool(), l, {Ref(l)}));
}

Query ScanOfDoubledText(int64_t runs, int k) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  uint64_t t = DoubledText(b, main, "ab", k);
  uint64_t list = TextRefs(b, main, t, runs);
  uint64_t body = BlockOf(b, 1, types::String(), [](CodeBuilder& c, uint64_t block, uint64_t x) {
    // The text repeats "ab" and has no z, so the search cannot stop early and no text is kept. 100
    // runs with k = 10 look through 100 x 2048 bytes.
    return c.Function(block, Op("contains", code::String), types::Bool(), x, {StringPrimitive("zz")});
  });
  return Finish(b, BlockCall(b, main, "where", Texts(), list, body));
}

Query DuplicatesOfDoubledList(int64_t runs, int k) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  uint64_t l = DoubledList(b, main, k);
  uint64_t list = b.Literal(main, IntsLiteral(runs));
  uint64_t body = BlockOf(b, 1, types::Int(), [&](CodeBuilder& c, uint64_t block, uint64_t) {
    // The element is ignored: each run makes the same call on the one list of `main`, which is
    // named in the call below and so is computed once before the runs.
    return c.Function(block, "duplicates", IntList(), l);
  });
  return Finish(b, BlockCall(b, main, "map", types::Array(IntList()), list, body, {l}));
}

Query ValuesPerRun(int64_t runs, int64_t entries) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  Query data;
  std::vector<ValueMap::Entry> members;
  members.reserve(static_cast<size_t>(entries));
  for (int64_t i = 0; i < entries; ++i) members.emplace_back("k" + std::to_string(i), Value::Int(i));
  uint64_t d = Field(b, main, data, "d", types::Dict(), Value::Map(ValueMap(std::move(members))));
  uint64_t list = b.Literal(main, IntsLiteral(runs));
  const types::Type values = types::Array(types::Dict());
  uint64_t body = BlockOf(b, 1, types::Int(), [&](CodeBuilder& c, uint64_t block, uint64_t) {
    // Each run lists all the members again, so the results hold `runs` x `entries` values while
    // the dict was delivered once.
    return c.Function(block, "values", values, d);
  });
  return With(Finish(b, BlockCall(b, main, "map", types::Array(values), list, body, {d})), std::move(data));
}

Query SelfFilterBesideText(int64_t bytes, int calls) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  Query data;
  b.Entrypoint(Field(b, main, data, "t", types::String(), Value::Text(std::string(static_cast<size_t>(bytes), 't'))));
  uint64_t zero = b.Literal(main, IntsLiteral(1));
  // The bounds 1, 2, 3 and so on make the calls different while each keeps the single 0. The text
  // and these calls come before the runaway, which is the main result.
  for (int i = 0; i < calls; ++i) b.Entrypoint(Where(b, main, zero, Below(b, i + 1)));
  return With(Finish(b, RunawayFilter(b, main)), std::move(data));
}

// ---- fields delivered later, and fields read in every run ---------------------------

Query DeliveredLater(Query q, std::set<std::string> fields, std::chrono::milliseconds after) {
  // Replaces the earlier set of names and does not add to it. A name takes effect only if it is
  // also a field that Serve registers, since this changes when a value comes and not what it is.
  q.later = std::move(fields);
  q.after = after;
  return q;
}

Query FilterByLiteral(int64_t n) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  Query data;
  uint64_t list = IntsField(b, main, data, n);
  uint64_t body = BlockOf(b, 1, types::Int(), [](CodeBuilder& c, uint64_t block, uint64_t x) {
    // The ints are all different, so this keeps exactly one element once n is at least 6 and
    // nothing below that.
    return c.Function(block, Op("==", code::Int), types::Bool(), x, {IntPrimitive(5)});
  });
  return With(Finish(b, BlockCall(b, main, "where", IntList(), list, body)), std::move(data));
}

Query FilterByOtherField(int64_t n) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  Query data;
  uint64_t list = IntsField(b, main, data, n);
  uint64_t other = b.Global(main, "r2", types::Resource("r2"), {StringPrimitive("id"), StringPrimitive("s")});
  uint64_t body = BlockOf(b, 1, types::Int(), [&](CodeBuilder& c, uint64_t block, uint64_t) {
    // The answer hangs on another resource's field and not on the element, so no run can decide
    // before that field has come. As it is delivered as "n", all elements then stay.
    uint64_t name = c.Function(block, "name", types::String(), other);
    return c.Function(block, Op("==", code::String), types::Bool(), name, {StringPrimitive("n")});
  });
  Query q = With(Finish(b, BlockCall(b, main, "where", IntList(), list, body, {other})), std::move(data));
  // Set after With, on the final Query, because With would not carry it over from `data`.
  q.madeFields["name"] = {types::String(), Value::Text("n")};
  return q;
}

// ---- given texts and nesting ----------------------------------------------------------

namespace {

// `n` lines of `letters` letters each, every one but the last ending in a
// line feed; the letters run through the alphabet line by line.
std::string LinesText(int64_t n, int64_t letters) {
  std::string text;
  // One byte more than needed: 3 lines of 2 letters give "aa", "bb" and "cc" with two line feeds,
  // 8 bytes where 9 are reserved.
  text.reserve(static_cast<size_t>(n * (letters + 1)));
  for (int64_t i = 0; i < n; ++i) {
    if (i != 0) text.push_back('\n');
    text.append(static_cast<size_t>(letters), static_cast<char>('a' + i % 26));
  }
  return text;
}

// A block of one text parameter: `x != "b"`.
uint64_t NotB(CodeBuilder& b) {
  return BlockOf(b, 1, types::String(), [](CodeBuilder& c, uint64_t block, uint64_t x) {
    // Compares the whole text, so only a piece that is exactly "b" is dropped. The pieces that
    // ShortPieces and LinesOfMember pass to it are 3 and 7 letters long, so all of them stay.
    return c.Function(block, Op("!=", code::String), types::Bool(), x, {StringPrimitive("b")});
  });
}

}  // namespace

Query ShortPieces(int64_t pieces, bool lines) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  Query data;
  std::string text;
  text.reserve(static_cast<size_t>(pieces * 4));
  for (int64_t i = 0; i < pieces; ++i) {
    // With its separator a piece takes 4 bytes, so n pieces make 4n - 1.
    if (i != 0) text.push_back(lines ? '\n' : ',');
    text += i % 2 == 0 ? "abc" : "xyz";
  }
  uint64_t t = Field(b, main, data, "t", types::String(), Value::Text(std::move(text)));
  if (lines)
    return With(Finish(b, BlockCall(b, main, "where", Texts(), b.Function(main, "lines", Texts(), t), NotB(b))),
                std::move(data));
  uint64_t cut = b.Function(main, "split", Texts(), t, {StringPrimitive(",")});
  // The split case measures the pieces and does not filter them, so the result is the int 3 once
  // per piece.
  uint64_t length = BlockOf(b, 1, types::String(), [](CodeBuilder& c, uint64_t block, uint64_t x) {
    return c.Function(block, "length", types::Int(), x);
  });
  return With(Finish(b, BlockCall(b, main, "map", IntList(), cut, length)), std::move(data));
}

Query LinesOfEachText(int64_t texts, int64_t lines, int64_t letters) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  Query data;
  uint64_t l =
      Field(b, main, data, "l", Texts(), TextsValue(texts, [&](int64_t) { return LinesText(lines, letters); }));
  uint64_t body = BlockOf(b, 1, types::String(), [](CodeBuilder& c, uint64_t block, uint64_t x) {
    // All the texts are equal, so the work is the same for each and the map gives `texts` x
    // `lines` lines.
    return c.Function(block, "lines", Texts(), x);
  });
  return With(Finish(b, BlockCall(b, main, "map", types::Array(Texts()), l, body)), std::move(data));
}

Query LinesOfMember(int64_t lines) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  Query data;
  // Lines of 7 letters take 8 bytes with the line feed: 1000 lines make 7999 bytes. The text sits
  // inside a dict, so lines is called on a value typed Dict.
  uint64_t d = Field(b, main, data, "d", types::Dict(), DictOf("text", Value::Text(LinesText(lines, 7))));
  uint64_t cut = b.Function(main, "lines", Texts(), Member(b, main, d, "text"));
  return With(Finish(b, BlockCall(b, main, "where", Texts(), cut, NotB(b))), std::move(data));
}

Query GivenTextGrown(int64_t bytes, bool join) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  Query data;
  // The given text grows by a single character, so the result is about as large as the input but
  // is no longer the text that was delivered.
  uint64_t t = Field(b, main, data, "t", types::String(), Value::Text(std::string(static_cast<size_t>(bytes), 't')));
  if (!join)
    return With(Finish(b, b.Function(main, Op("+", code::String), types::String(), t, {StringPrimitive("!")})),
                std::move(data));
  uint64_t pair = b.Literal(main, ArrayPrimitive({Ref(t), StringPrimitive("!")}, types::String()));
  return With(Finish(b, b.Function(main, "join", types::String(), pair, {StringPrimitive("")})), std::move(data));
}

Query NestedLists(int levels) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  uint64_t l = b.Literal(main, IntsLiteral(1));
  // Each round wraps the list once more around the same inner step: two levels turn [0] into
  // [[[0]]].
  for (int i = 0; i < levels; ++i) l = b.Literal(main, ArrayPrimitive({Ref(l)}, IntList()));
  b.Entrypoint(l);
  // The nested list is compared with itself, so the comparison must go down through all the
  // levels. Both this and the list itself are reported beside the flattened result.
  uint64_t same = b.Entrypoint(b.Function(main, "==", types::Bool(), l, {Ref(l)}));
  Query q = Finish(b, b.Function(main, "flat", IntList(), l));
  q.beside = {b.Checksum(l), b.Checksum(same)};
  return q;
}

Query NestedBlockCalls(int levels) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  // The innermost block's value is its element; each block around it runs
  // the one inside over a list of its own.
  uint64_t inner = BlockOf(b, 1, types::Int(), [](CodeBuilder&, uint64_t, uint64_t x) { return x; });
  for (int i = 1; i < levels; ++i) {
    uint64_t around = b.AddBlock();
    b.Placeholder(around, types::Int());
    uint64_t list = b.Literal(around, IntsLiteral(1));
    // Built from the inside out, the reverse of NestedWheres, so a block is complete before
    // another refers to it. Each list has one element, so the depth grows with `levels` while each
    // block runs once.
    b.Entrypoint(b.Function(around, "{}", types::Array(types::Block()), list, {BlockArg(inner)}));
    inner = around;
  }
  uint64_t list = b.Literal(main, IntsLiteral(1));
  return Finish(b, b.Function(main, "{}", types::Array(types::Block()), list, {BlockArg(inner)}));
}

// ---- steps that add up, and work that grows with the code ---------------------------------

namespace {

// `steps` steps made by `step`, each an entrypoint: the checksum's is the
// last, `beside` the others.
template <class Step>
Query OfSteps(CodeBuilder& b, int steps, const Step& step) {
  // All the steps are made first, then marked as entrypoints in the order made, and Finish adds
  // the last. `steps` must be at least 1, because back() needs an element.
  std::vector<uint64_t> made;
  for (int i = 0; i < steps; ++i) made.push_back(step(i));
  // Written as i + 1 < size because size() - 1 is unsigned and would wrap round for an empty
  // vector.
  for (size_t i = 0; i + 1 < made.size(); ++i) b.Entrypoint(made[i]);
  Query q = Finish(b, made.back());
  for (size_t i = 0; i + 1 < made.size(); ++i) q.beside.push_back(b.Checksum(made[i]));
  return q;
}

}  // namespace

Query RunawaySteps(int steps) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  // Each step brings its own list and its own filter block, so the code grows with `steps`.
  return OfSteps(b, steps, [&](int) { return RunawayFilter(b, main); });
}

Query StepsOfMapsOfFilters(int steps, int64_t maps, int64_t each) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  uint64_t list = b.Literal(main, IntsLiteral(maps));
  uint64_t body = b.AddBlock();
  b.Placeholder(body, types::Int());
  b.Entrypoint(Where(b, body, b.Literal(body, IntsLiteral(each)), Below(b, each / 2)));
  // The steps share one list and one body, and one step alone makes `maps` x `each` comparisons.
  return OfSteps(b, steps, [&](int) { return MapOfInts(b, main, list, body, types::Array(IntList())); });
}

Query DuplicatesSteps(int steps, int k) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  // The list is doubled anew for each step, so the k steps that build it are added each time as
  // well.
  return OfSteps(b, steps, [&](int) { return b.Function(main, "duplicates", IntList(), DoubledList(b, main, k)); });
}

Query FilterOfLongBlock(int64_t n, int64_t padding, bool self) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  uint64_t list = b.Literal(main, IntsLiteral(n));
  uint64_t filter = b.AddBlock();
  uint64_t x = b.Placeholder(filter, types::Int());
  // Refs, so that the padding is no data the query was given.
  for (int64_t i = 0; i < padding; ++i) b.Literal(filter, Ref(x));
  if (self) {
    // The where runs this very block again, padding included, so the recursion carries a block
    // whose size is set by `padding`. In the other case the filter ends and keeps the ints below n
    // / 2.
    b.Entrypoint(Where(b, filter, list, filter));
  } else {
    b.Entrypoint(b.Function(filter, Op("<", types::code::Int), types::Bool(), x, {IntPrimitive(n / 2)}));
  }
  return Finish(b, Where(b, main, list, filter));
}

Query ResourceOfListPerRun(int64_t runs, int64_t values) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  uint64_t list = b.Literal(main, IntsLiteral(runs));
  uint64_t body = BlockOf(b, 1, types::Int(), [&](CodeBuilder& c, uint64_t block, uint64_t x) {
    // The id is the element, so the runs create resources with the ids 0 to `runs` - 1, and each
    // creation takes a list of `values` ints among its arguments.
    return c.Global(block, "r2", types::Resource("r2"),
                    {StringPrimitive("id"), Ref(x), StringPrimitive("l"), IntsLiteral(values)});
  });
  Query q = Finish(b, MapOfInts(b, main, list, body, types::Array(types::Resource("r2"))));
  q.madeFields["name"] = {types::String(), Value::Text("made")};
  return q;
}

// ---- many deliveries, many resources, many refs and many steps -------------------------

Query FieldDeliveredManyTimes(int64_t deliveries, int64_t runs, bool list) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  const std::string name = list ? "l" : "n";
  const types::Type type = list ? IntList() : types::Int();
  uint64_t r = Resource(b, main);
  uint64_t field = b.Function(main, name, type, r);
  uint64_t ints = b.Literal(main, IntsLiteral(runs));
  // The blocks read the field of the resource of the entry block, which
  // their calls name after them.
  uint64_t same = BlockOf(b, 1, types::Int(),
                          [&](CodeBuilder& c, uint64_t block, uint64_t) { return c.Function(block, name, type, r); });
  uint64_t plus = BlockOf(b, 1, types::Int(), [&](CodeBuilder& c, uint64_t block, uint64_t x) {
    uint64_t read = c.Function(block, name, type, r);
    // The sum needs an int, so for a list field its length stands in for it.
    if (list) read = c.Function(block, "length", types::Int(), read);
    return c.Function(block, Op("+", code::Int), types::Int(), x, {Ref(read)});
  });
  uint64_t first = BlockCall(b, main, "map", types::Array(type), ints, same, {r});
  b.Entrypoint(field);
  b.Entrypoint(first);
  Query q = Finish(b, BlockCall(b, main, "map", IntList(), ints, plus, {r}));
  q.beside = {b.Checksum(field), b.Checksum(first)};
  // This entry is needed for the type; since `again` has the same name, Serve delivers the values
  // listed there. The first of them equals this one.
  q.fields[name] = {type, list ? IntsValue(1) : Value::Int(0)};
  std::vector<Value>& again = q.again[name];
  again.reserve(static_cast<size_t>(deliveries));
  // Each delivery differs from the one before, so each is a real change: three deliveries are 0,
  // 1, 2, or lists of 1, 2 and 3 ints. After the last one x + 2 or x + 3 remains. Serve holds
  // them, so ReleaseHeld has to be called.
  for (int64_t i = 0; i < deliveries; ++i) again.push_back(list ? IntsValue(i + 1) : Value::Int(i));
  return q;
}

namespace {

Value ItemA(int64_t i) { return Value::Int(i); }
// The remainders by 7 and 5 set how many items pass in ManyResources. There b must be 3 and c not
// "skip": among items 0 to 34 that leaves 3, 17, 24 and 31, as 10 is skipped.
Value ItemB(int64_t i) { return Value::Int(i % 7); }
Value ItemC(int64_t i) { return Value::Text(i % 5 == 0 ? "skip" : "keep"); }

}  // namespace

Query ManyResources(int64_t n, bool three) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  const types::Type item = types::Resource("x");
  const types::Type items = types::Array(item);
  uint64_t xs = b.Function(main, "xs", items, Resource(b, main));
  uint64_t body = BlockOf(b, 1, item, [&](CodeBuilder& c, uint64_t block, uint64_t x) {
    uint64_t a = c.Function(block, Op(">=", code::Int), types::Bool(), c.Function(block, "a", types::Int(), x),
                            {IntPrimitive(0)});
    // a is the item's index and so not below zero, which means this form keeps all the items and
    // reads one field per item.
    if (!three) return a;
    uint64_t bb = c.Function(block, Op("==", code::Int), types::Bool(), c.Function(block, "b", types::Int(), x),
                             {IntPrimitive(3)});
    uint64_t cc = c.Function(block, Op("!=", code::String), types::Bool(), c.Function(block, "c", types::String(), x),
                             {StringPrimitive("skip")});
    uint64_t both = c.Function(block, Op("&&", code::Bool), types::Bool(), bb, {Ref(cc)});
    return c.Function(block, Op("&&", code::Bool), types::Bool(), both, {Ref(a)});
  });
  Query q = Finish(b, BlockCall(b, main, "where", items, xs, body));
  ValueList list;
  list.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i)
    list.push_back(Value::Resource(std::make_shared<MockResource>("x", std::to_string(i))));
  q.fields["xs"] = {items, Value::List(std::move(list))};
  // Tells Serve to declare "x" and its fields. With n = 0 it does neither, and the list is empty.
  q.items = n;
  q.itemFields["a"] = {types::Int(), &ItemA};
  q.itemFields["b"] = {types::Int(), &ItemB};
  q.itemFields["c"] = {types::String(), &ItemC};
  return q;
}

Query ItemFieldsLater(Query q, int times, size_t threads) {
  // All the item fields are named, including those that the filter may not read. Existing names in
  // `later` stay, unlike in DeliveredLater.
  for (const auto& [name, field] : q.itemFields) q.later.insert(name);
  q.times = times;
  // Above zero the deliveries are held until ReleaseHeld lets them go on that many threads; at
  // zero they come later by themselves.
  q.heldThreads = threads;
  return q;
}

Query BlockCallNamingRefs(int64_t runs, int64_t refs) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  uint64_t list = b.Literal(main, IntsLiteral(runs));
  std::vector<uint64_t> named;
  named.reserve(static_cast<size_t>(refs));
  // The literals differ so that each is a step of its own. The filter uses none of them: they just
  // lengthen the call to `refs` + 2 arguments, and all the ints stay.
  for (int64_t i = 0; i < refs; ++i) named.push_back(b.Literal(main, IntPrimitive(i)));
  return Finish(b, BlockCall(b, main, "where", IntList(), list, Compare(b, ">=", 0), std::move(named)));
}

Query ManyLiteralSteps(int64_t steps) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  std::vector<uint64_t> made;
  made.reserve(static_cast<size_t>(steps));
  for (int64_t i = 0; i < steps; ++i) made.push_back(b.Entrypoint(b.Literal(main, IntPrimitive(i))));
  Query q = Finish(b, Where(b, main, b.Literal(main, IntsLiteral(10)), Below(b, 5)));
  q.beside.reserve(made.size());
  // Starts at 1, so the first literal is an entrypoint without a checksum in `beside`: 5 steps
  // give 4 checksums. The main result is a small filter that keeps 0 to 4.
  for (size_t i = 1; i < made.size(); ++i) q.beside.push_back(b.Checksum(made[i]));
  return q;
}

}  // namespace llx::testing

// ---- one call cut short ---------------------------------------------------------------

namespace llx::testing {

namespace {

// `bytes` letters: all "a", or "a" and "b" drawn from a fixed sequence.
std::string Letters(int64_t bytes, bool mixed) {
  std::string s(static_cast<size_t>(bytes), 'a');
  // A fixed start makes the letters the same on each run and platform, as unsigned shifts are
  // exact. It must not be zero, since shifting and combining zero gives zero for good.
  uint64_t x = 88172645463325252ULL;
  for (size_t i = 0; mixed && i < s.size(); ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    s[i] = (x & 1) != 0 ? 'b' : 'a';
  }
  return s;
}

int Log2(int64_t n) {
  // Finds the largest k for which 2 to the power k is not above n: 1000 gives 9, 1024 gives 10,
  // and anything below 2 gives 0.
  int k = 0;
  while ((int64_t{1} << (k + 1)) <= n) ++k;
  return k;
}

}  // namespace

Query LongCallOver(LongCall call, int64_t bytes, int64_t refs, bool delivered) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  Query data;
  const bool mixed = call == LongCall::kPattern;
  const int k = Log2(bytes);
  // A delivered text has exactly `bytes` letters, a doubled one the power of two at or below that:
  // 1000 becomes 512. "ab" starts at two bytes, so it takes one doubling less to reach the same
  // size.
  uint64_t t = delivered ? Field(b, main, data, "t", types::String(), Value::Text(Letters(bytes, mixed)))
                         : DoubledText(b, main, mixed ? "ab" : "a", mixed ? k - 1 : k);
  auto grown = [&](const char* end) {
    return b.Function(main, Op("+", code::String), types::String(), t, {StringPrimitive(end)});
  };
  uint64_t top = 0;
  switch (call) {
    case LongCall::kCompare: {
      uint64_t u = grown("x");
      uint64_t v = grown("y");
      uint64_t same = TextRefs(b, main, u, refs);
      // The two lists agree in all elements but the last, and there the texts differ in their last
      // byte alone, so a comparison cannot settle the matter until the very end. `refs` must be at
      // least 1.
      std::vector<Primitive> last(static_cast<size_t>(refs - 1), Ref(u));
      last.push_back(Ref(v));
      uint64_t other = b.Literal(main, ArrayPrimitive(std::move(last), types::String()));
      top = b.Function(main, builtins::Elem(code::String, "==", Texts()), types::Bool(), same, {Ref(other)});
      break;
    }
    case LongCall::kHash:
      // All the elements are refs to one text, so unique has to treat the same long text `refs`
      // times.
      top = b.Function(main, "unique", Texts(), TextRefs(b, main, t, refs));
      break;
    case LongCall::kScan: {
      uint64_t u = grown("x");
      // The text sought ends in "x" and the listed ones in "y", with equal length and an equal
      // beginning, so neither size nor first bytes rule any of them out.
      uint64_t others = TextRefs(b, main, grown("y"), refs);
      top = b.Function(main, "in", types::Bool(), u, {Ref(others)});
      break;
    }
    case LongCall::kFind:
      // The text is all "a" and has no c, so the first alternative fails from each position only
      // once the end of the text is reached. The second then matches a single letter, which gives
      // one match per letter.
      top = b.Function(main, "find", Texts(), t, {RegexPrimitive("a[^c]*c|a")});
      break;
    case LongCall::kPattern:
      // Here `refs` is a repeat count: an a, then that many letters a or b, then a c. The text has
      // no c, so the answer is false, but the mixed letters keep many partial matches open.
      top = b.Function(main, Op("contains", code::Regex), types::Bool(), t,
                       {RegexPrimitive("a[ab]{" + std::to_string(refs) + "}c")});
      break;
  }
  return With(Finish(b, top), std::move(data));
}

Query PatternPerRun(int64_t runs, int repeats, bool distinct) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  std::vector<Primitive> names;
  for (int64_t i = 0; i < runs; ++i) names.push_back(StringPrimitive(std::to_string(i)));
  uint64_t list = b.Literal(main, ArrayPrimitive(std::move(names), types::String()));
  std::string tail;
  for (int i = 0; i < repeats; ++i) tail += "(a{1000})";
  uint64_t body = BlockOf(b, 1, types::String(), [&](CodeBuilder& c, uint64_t block, uint64_t x) {
    // With `distinct` the element's own number goes in front, so each run has a pattern of its
    // own; without it all runs use the same one. The pattern asks for a thousand a's per repeat,
    // so with any repeat "ab" does not match.
    uint64_t text = distinct ? c.Function(block, Op("+", code::String), types::String(), x, {StringPrimitive(tail)})
                             : c.Literal(block, StringPrimitive(tail));
    uint64_t re = c.Global(block, "$regex", types::Regex(), {Ref(text)});
    uint64_t ab = c.Literal(block, StringPrimitive("ab"));
    return c.Function(block, Op("contains", code::Regex), types::Bool(), ab, {Ref(re)});
  });
  return Finish(b, BlockCall(b, main, "map", types::Array(types::Bool()), list, body));
}

Query PatternOverDigits(int64_t bytes, bool find) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  Query data;
  std::string text;
  // The text is filled in units of 8 bytes and may stay up to 7 bytes short: 20 bytes give 16,
  // which is two numbers.
  text.reserve(static_cast<size_t>(bytes));
  while (static_cast<int64_t>(text.size()) + 8 <= bytes) text += "1234567 ";
  uint64_t t = Field(b, main, data, "t", types::String(), Value::Text(std::move(text)));
  // The first pattern finds one number per 8 bytes, so the result grows with the text. The second
  // finds nothing, as the text has no letters, and the whole of it has to be searched.
  uint64_t top = find ? b.Function(main, "find", Texts(), t, {RegexPrimitive("\\d+")})
                      : b.Function(main, Op("contains", code::Regex), types::Bool(), t, {RegexPrimitive("foo.*bar")});
  return With(Finish(b, top), std::move(data));
}

Query PatternSteps(int steps, int64_t bytes) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  Query data;
  uint64_t t = Field(b, main, data, "t", types::String(), Value::Text(Letters(bytes, true)));
  // The number after "zz" makes each pattern different. The text is made of a and b, so neither
  // alternative can match and all the steps give false.
  Query q = OfSteps(b, steps, [&](int i) {
    return b.Function(main, Op("contains", code::Regex), types::Bool(), t,
                      {RegexPrimitive("a[ab]{20}c|zz" + std::to_string(i))});
  });
  return With(std::move(q), std::move(data));
}

// ---- ends before the steps are done ----------------------------------------------------

Query EndingCall(std::string_view global, EndIn where, std::chrono::milliseconds after) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  Query data;
  const std::string name(global);
  uint64_t call = 0;
  switch (where) {
    case EndIn::kStep:
      call = b.Global(main, name, types::Bool());
      break;
    case EndIn::kDeep: {
      uint64_t list = b.Literal(main, IntsLiteral(1));
      // The list has one element, so each level runs its block once, and the call sits `kEndDepth`
      // blocks down without the work multiplying.
      call =
          NestedWheres(b, main, list, kEndDepth, [&](uint64_t block) { return b.Global(block, name, types::Bool()); });
      break;
    }
    case EndIn::kDelivery: {
      uint64_t n = Field(b, main, data, "n", types::Int(), Value::Int(1));
      // The call below takes this field as its argument, so it cannot be made before the field has
      // come. Noted in `data` for now, since the final Query does not exist yet.
      data.later.insert("n");
      call = b.Global(main, name, types::Bool(), {Ref(n)});
      break;
    }
  }
  // This read and the literal after it are marked before the call, so both stand ahead of it among
  // the entrypoints, and `beside` lists them in that order.
  uint64_t never = b.Entrypoint(Field(b, main, data, "never", types::Int(), Value::Int(0)));
  uint64_t done = b.Entrypoint(b.Literal(main, IntsLiteral(3)));
  Query q = Finish(b, call);
  q.beside = {b.Checksum(never), b.Checksum(done)};
  // Moved by hand because With, called last, takes over `fields` alone.
  q.later = std::move(data.later);
  q.after = after;
  return With(std::move(q), std::move(data));
}

}  // namespace llx::testing

// ---- engines fed in pieces ------------------------------------------------------------

namespace llx::testing {

Query TextMethodSteps(std::string_view method, int steps, int k, bool delivered, const std::string& first) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  Query data;
  uint64_t t = delivered ? Field(b, main, data, "t", types::String(), Value::Text(first))
                         : b.Literal(main, StringPrimitive(first));
  // The doubling applies to a delivered text as well, so the method gets a text of the length of
  // `first` times 2 to the power k.
  for (int i = 0; i < k; ++i) t = b.Function(main, Op("+", code::String), types::String(), t, {Ref(t)});
  Query q = OfSteps(b, steps, [&](int i) {
    uint64_t made = b.Function(main, std::string(method), types::String(), t);
    // Comparing with the step's own number makes the steps differ even though they call one method
    // on one text, and it cuts the reported result down to a bool.
    return b.Function(main, Op("==", code::String), types::Bool(), made, {StringPrimitive(std::to_string(i))});
  });
  return With(std::move(q), std::move(data));
}

}  // namespace llx::testing
