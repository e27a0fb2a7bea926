// Members of the dict family that run a block over a dict's content ("{}",
// "where", "$whereNot", "map", "recurse"), count it ("$all", "$none",
// "$any", "$one") or work on its list as a whole ("sample", "flat",
// "difference", "containsAll", "containsNone").
//
// Late results are never lost: whatever a run reports after the handler has
// returned is delivered through the cache and the chain, and a repeated
// report computes the value anew and delivers it again. The runs' errors
// travel, one per distinct text, on the value they produced.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "llx/builtins/collections.h"
#include "llx/builtins/dict.h"
#include "llx/builtins/key_groups.h"
#include "llx/builtins/kit_build.h"
#include "llx/builtins/kit_calls.h"
#include "llx/builtins/kit_rows.h"
#include "llx/builtins/list_handlers.h"
#include "llx/builtins/row_groups.h"
#include "llx/builtins/sample.h"
#include "llx/code.h"
#include "utils/syncx/mutex.h"

namespace llx::builtins {

namespace {

using dict::Kind;
using dict::KindOf;

RawDataPtr DictOf(Value v, multierr::Error err = {}) { return NewRawData(types::Dict(), std::move(v), std::move(err)); }

// The block ref of argument 1 read as a ref or a function, or `no_ref`.
multierr::Result<uint64_t> FilterRef(const Chunk& chunk, std::string_view no_ref) {
  const Primitive* fn = ArgAt(chunk, 1);
  if (fn == nullptr) return MissingArgument(chunk, 1);
  RefResult r = RefV2(*fn);
  if (!r.ok) return multierr::New(std::string(no_ref));
  return r.ref;
}

// The further arguments (from 2 on) resolved, and the block present; false
// when the handler returns *stop instead.
bool ReadyToRun(Executor& e, const Chunk& chunk, uint64_t ref, uint64_t block_ref, Outcome* stop) {
  Outcome pending = e.ensureArgsResolved(Args(chunk.function().args(), 2), ref);
  if (Stopped(pending)) {
    *stop = PassOn(pending);
    return false;
  }
  if (llx::Block(e.Code(), block_ref) == nullptr) {
    *stop = Fail(multierr::New("block function is nil"));
    return false;
  }
  return true;
}

// ---- "{}" -----------------------------------------------------------------------

Outcome dictBlockCallV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  const Primitive* fn = ArgAt(chunk, 0);
  if (fn == nullptr) return Fail(MissingArgument(chunk, 0));
  if (KindOf(bound) == Kind::List) return BlockPerElement(e, bound, types::Dict(), chunk, ref);
  return e.runBlock(bound, *fn, Args(chunk.function().args(), 1), ref);
}

// ---- "where" and "$whereNot" ------------------------------------------------------

// The list must outlive the runs' start.
RunArguments PositionArgs(const ValueList& list) {
  return [&list](size_t i) {
    return std::vector<RawDataPtr>{DictOf(Value::Int(static_cast<int64_t>(i))), DictOf(list[i])};
  };
}

Outcome ListWhere(Executor& e, const RawDataPtr& l, const Chunk& chunk, uint64_t ref, bool invert) {
  auto block = FilterRef(chunk, "Failed to retrieve function reference of 'where' call");
  if (!block.ok()) return Fail(block.error());
  Executor* ex = &e;
  auto done = [ex, ref, invert, elements = l->value.list_ptr()](const BlockCallResults& results,
                                                                const std::vector<multierr::Error>& errors) {
    Deliver(ex, ref, DictOf(Value::List(KeptElements(*elements, results, invert)), RunErrors(errors)), false);
  };
  Outcome stop;
  const ValueList& list = *l->value.if_list();
  if (!RunPerElement(e, chunk, 2, ref, *block, list.size(), PositionArgs(list), done, &stop)) return stop;
  return {};
}

Outcome MapWhere(Executor& e, const RawDataPtr& bound, const RawDataPtr& m, const Chunk& chunk, uint64_t ref,
                 bool invert) {
  const Primitive* fn = ArgAt(chunk, 1);
  if (fn == nullptr) return Fail(MissingArgument(chunk, 1));
  auto block = BlockRefOf(fn, "cannot call 'where' on a map without a filter function",
                          "failed to retrieve function reference of 'where' call");
  if (!block.ok()) return Fail(block.error());
  auto child = m->Type.TryChild();
  const types::Type value_type = child.ok() ? *child : types::Dict();
  const ValueMap& table = *m->value.if_map();
  auto lists = [&table, &value_type](size_t i) {
    const auto& [k, v] = table.entries()[i];
    return std::vector<RawDataPtr>{DictOf(Value::Text(k)), NewRawData(value_type, v)};
  };
  Executor* ex = &e;
  auto done = [ex, ref, invert, entries = m->value.map_ptr(), type = bound->Type](
                  const BlockCallResults& results, const std::vector<multierr::Error>& errors) {
    Deliver(ex, ref, NewRawData(type, Value::Map(KeptEntries(*entries, results, invert)), RunErrors(errors)), false);
  };
  Outcome stop;
  if (!RunPerElement(e, chunk, 2, ref, *block, table.size(), lists, done, &stop)) return stop;
  return {};
}

// Where the handler of a single run stands when a report comes: still
// inside the run (the handler answers with what was reported), or gone
// (the report is delivered).
enum class Phase : uint8_t { Running, Answered, Gone };

// The string form: the block runs once over the text; the last value it
// reports is the answer. "$whereNot" answers as "where" does.
struct TextRun {
  syncx::Mutex mu;
  Phase phase GUARDED_BY(mu) = Phase::Running;
  bool reported GUARDED_BY(mu) = false;
  RawDataPtr last GUARDED_BY(mu);
  std::vector<multierr::Error> errors GUARDED_BY(mu);

  void Add(const RawDataPtr& v) REQUIRES(mu) {
    reported = true;
    last = v;
    if (!v || !v->Error) return;
    for (const multierr::Error& e : errors) {
      if (e.Text() == v->Error.Text()) return;
    }
    errors.push_back(v->Error);
  }

  // The last report, with the errors of every report so far.
  RawDataPtr Answer() const REQUIRES(mu) {
    if (last && (errors.empty() || (errors.size() == 1 && last->Error && last->Error.Text() == errors[0].Text()))) {
      return last;
    }
    return NewRawData(last ? last->Type : types::Nil(), last ? last->value : Value(), RunErrors(errors));
  }
};

Outcome StringWhere(Executor& e, const RawDataPtr& l, const Chunk& chunk, uint64_t ref) {
  auto block = FilterRef(chunk, "Failed to retrieve function reference of 'where' call");
  if (!block.ok()) return Fail(block.error());
  Outcome stop;
  if (!ReadyToRun(e, chunk, ref, *block, &stop)) return stop;
  if (llx::Block(e.Code(), *block)->chunks().empty()) return Done(BoolFalseData());
  auto run = std::make_shared<TextRun>();
  Executor* ex = &e;
  auto on_result = [ex, ref, run](const RawResult& r) {
    RawDataPtr answer;
    {
      syncx::MutexLock lock(run->mu);
      run->Add(r.Data);
      if (run->phase == Phase::Running) return;
      answer = run->Answer();
    }
    Deliver(ex, ref, answer, false);
  };
  std::vector<RawDataPtr> args = {NewRawData(types::Nil()), NewRawData(types::StringSlice(), l->value)};
  if (multierr::Error err = e.runFunctionBlock(std::move(args), *block, on_result)) return Fail(std::move(err));
  syncx::MutexLock lock(run->mu);
  if (!run->reported) {
    run->phase = Phase::Gone;
    return {};
  }
  run->phase = Phase::Answered;
  return Done(run->Answer());
}

Outcome DictWhere(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref, bool invert) {
  RawDataPtr l;
  Outcome stop;
  if (!ResolveInto(e, chunk, 0, ref, &l, &stop)) return stop;
  switch (KindOf(l)) {
    case Kind::Null:
      return Done(TypedNull(l->Type));
    case Kind::String:
      return StringWhere(e, l, chunk, ref);
    case Kind::List:
      return l->value.if_list()->empty() ? Done(l) : ListWhere(e, l, chunk, ref, invert);
    case Kind::Map:
      return l->value.if_map()->empty() ? Done(l) : MapWhere(e, bound, l, chunk, ref, invert);
    default:
      return Fail(multierr::New("failed to call dict.where on this value"));
  }
}

Outcome dictWhere(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  return DictWhere(e, bound, chunk, ref, false);
}
Outcome dictWhereNot(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  return DictWhere(e, bound, chunk, ref, true);
}

// ---- "map" ------------------------------------------------------------------------

// The per-element results of one "map" call. The first report of an
// element wins. The list is delivered once every element has reported: a
// run that has returned without reporting is waiting (on a resource field,
// say), and delivering without it would hand dependents a list that is
// short of its value. Once complete, every further report delivers the
// list again.
class MapCollector {
 public:
  MapCollector(Executor* e, uint64_t ref, size_t n) : e_(e), ref_(ref), reported_(n, false), results_(n) {}

  void Report(size_t i, const RawDataPtr& v) {
    RawDataPtr out;
    {
      syncx::MutexLock lock(mu_);
      if (!reported_[i]) {
        reported_[i] = true;
        ++count_;
        results_[i] = v;
        elem_ = v ? v->Type : types::Type();
      }
      out = BuildLocked();
    }
    if (out) Deliver(e_, ref_, out, false);
  }

 private:
  RawDataPtr BuildLocked() const REQUIRES(mu_) {
    if (count_ != results_.size()) return nullptr;
    ValueList out;
    out.reserve(results_.size());
    std::vector<multierr::Error> errors;
    for (const RawDataPtr& r : results_) {
      if (!r) continue;
      if (r->Error) errors.push_back(r->Error);
      if (!r->value.is_none()) out.push_back(r->value);
    }
    return NewRawData(types::Array(elem_), Value::List(std::move(out)), RunErrors(errors));
  }

  Executor* e_;
  uint64_t ref_;
  syncx::Mutex mu_;
  size_t count_ GUARDED_BY(mu_) = 0;
  std::vector<bool> reported_ GUARDED_BY(mu_);
  std::vector<RawDataPtr> results_ GUARDED_BY(mu_);
  types::Type elem_ GUARDED_BY(mu_) = types::Unset();
};

// Whether the runs of the block report anything at all.
bool Reports(const CodeV2& code, uint64_t block_ref) {
  const vindlux::llx::Block* b = llx::Block(code, block_ref);
  return b != nullptr && (b->entrypoints_size() > 0 || b->datapoints_size() > 0);
}

Outcome dictMapV2(Executor& e, const RawDataPtr&, const Chunk& chunk, uint64_t ref) {
  RawDataPtr l;
  Outcome stop;
  if (!ResolveInto(e, chunk, 0, ref, &l, &stop)) return stop;
  const Kind kind = KindOf(l);
  if (kind == Kind::Null) return Done(TypedNull(l->Type));
  if (kind != Kind::List) return Fail(multierr::New("failed to call dict.map on a non-list value"));
  const ValueList& list = *l->value.if_list();
  if (list.empty()) return Done(l);
  auto block = FilterRef(chunk, "Failed to retrieve function reference of 'map' call");
  if (!block.ok()) return Fail(block.error());
  if (!ReadyToRun(e, chunk, ref, *block, &stop)) return stop;
  // Runs that report nothing would never complete the list: it is empty,
  // as for a list "map" over such a block.
  if (!Reports(e.Code(), *block)) return Done(NewRawData(types::Array(types::Unset()), Value::List(ValueList{})));
  auto collector = std::make_shared<MapCollector>(&e, ref, list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    auto report = [collector, i](const RawResult& r) { collector->Report(i, r.Data); };
    if (multierr::Error err = e.runFunctionBlock({DictOf(list[i])}, *block, report)) return Fail(std::move(err));
  }
  return {};
}

// ---- "recurse" ------------------------------------------------------------------

// The children of a list (its elements) or a map (its values); none for
// other kinds.
ValueList ChildrenOf(const Value& v) {
  if (const ValueList* l = v.if_list()) return *l;
  ValueList out;
  if (const ValueMap* m = v.if_map()) {
    out.reserve(m->size());
    for (const auto& [k, x] : *m) out.push_back(x);
  }
  return out;
}

// The containers below and including `root` that have children,
// breadth-first, each with its children. Which containers there are does
// not depend on what the filter keeps, so every filter can start at once.
std::vector<ValueList> ContainersOf(const Value& root) {
  std::vector<ValueList> out;
  std::vector<Value> queue{root};
  for (size_t next = 0; next < queue.size(); ++next) {
    ValueList children = ChildrenOf(queue[next]);
    if (children.empty()) continue;
    for (const Value& c : children) {
      if (c.if_list() || c.if_map()) queue.push_back(c);
    }
    out.push_back(std::move(children));
  }
  return out;
}

// One "recurse" call: the kept children of each container, filled by the
// containers' completions in whatever order and thread they come.
struct RecurseWalk {
  RecurseWalk(Executor* e, uint64_t ref, size_t n) : e(e), ref(ref), kept(n), errors(n), done(n, false) {}

  // The result once every container has been filtered, else null.
  RawDataPtr ResultLocked() const REQUIRES(mu) {
    if (filtered != kept.size()) return nullptr;
    ValueList out;
    std::vector<multierr::Error> all;
    for (size_t i = 0; i < kept.size(); ++i) {
      out.insert(out.end(), kept[i].begin(), kept[i].end());
      all.insert(all.end(), errors[i].begin(), errors[i].end());
    }
    return DictOf(Value::List(std::move(out)), RunErrors(all));
  }

  Executor* e;
  uint64_t ref;
  syncx::Mutex mu;
  Phase phase GUARDED_BY(mu) = Phase::Running;
  size_t filtered GUARDED_BY(mu) = 0;
  std::vector<ValueList> kept GUARDED_BY(mu);
  std::vector<std::vector<multierr::Error>> errors GUARDED_BY(mu);
  std::vector<bool> done GUARDED_BY(mu);
};

// The filter of container i: its children whose run is truthy.
BlockCallCompletion FilterDone(const std::shared_ptr<RecurseWalk>& walk, size_t i,
                               std::shared_ptr<const ValueList> children) {
  return [walk, i, children](const BlockCallResults& results, const std::vector<multierr::Error>& errors) {
    ValueList kept = KeptElements(*children, results, false);
    RawDataPtr out;
    {
      syncx::MutexLock lock(walk->mu);
      walk->kept[i] = std::move(kept);
      walk->errors[i] = errors;
      if (!walk->done[i]) {
        walk->done[i] = true;
        ++walk->filtered;
      }
      if (walk->phase != Phase::Running) out = walk->ResultLocked();
    }
    if (out) Deliver(walk->e, walk->ref, out, false);
  };
}

Outcome dictRecurse(Executor& e, const RawDataPtr&, const Chunk& chunk, uint64_t ref) {
  RawDataPtr l;
  Outcome stop;
  if (!ResolveInto(e, chunk, 0, ref, &l, &stop)) return stop;
  if (NativeOf(l) == nullptr) return Done(TypedNull(l->Type));
  // The walk visits the payload as written out, with a filter run for each
  // value in it; a payload that holds one list many times is far larger
  // written out than in memory.
  if (multierr::Error err = WalkWritten(e, l->value)) return Fail(std::move(err));
  std::vector<ValueList> containers = ContainersOf(l->value);
  auto walk = std::make_shared<RecurseWalk>(&e, ref, containers.size());
  if (!containers.empty()) {
    auto block = FilterRef(chunk, "failed to retrieve function reference (in dict list query)");
    if (!block.ok()) return Fail(block.error());
    if (!ReadyToRun(e, chunk, ref, *block, &stop)) return stop;
    for (size_t i = 0; i < containers.size(); ++i) {
      auto children = std::make_shared<const ValueList>(std::move(containers[i]));
      if (multierr::Error err = e.RunFunctionBlocksWith(children->size(), PositionArgs(*children), *block,
                                                        FilterDone(walk, i, children))) {
        return Fail(std::move(err));
      }
    }
  }
  RawDataPtr out;
  {
    syncx::MutexLock lock(walk->mu);
    out = walk->ResultLocked();
    walk->phase = out ? Phase::Answered : Phase::Gone;
  }
  if (!out) return {};
  e.Store(ref, stepCache{out, false});
  return Done(out);
}

// ---- counting tests -----------------------------------------------------------------

template <bool (*kPasses)(size_t)>
Outcome Count(Executor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  switch (KindOf(bound)) {
    case Kind::Null:
      return Done(TypedNull(types::Bool()));
    case Kind::List:
      return Done(kPasses(bound->value.if_list()->size()) ? BoolTrueData() : BoolFalseData());
    case Kind::Map:
      return Done(kPasses(bound->value.if_map()->size()) ? BoolTrueData() : BoolFalseData());
    default:
      return Fail(multierr::New("failed to call dict assertion on a non-list/map value"));
  }
}

// ---- list operations --------------------------------------------------------------

Outcome dictSample(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  if (NativeOf(bound) == nullptr) return Done(NilData());
  int64_t n = 0;
  Outcome stop;
  if (!SampleCount(e, chunk, ref, &n, &stop)) return stop;
  switch (KindOf(bound)) {
    case Kind::Map:
      return Done(DictOf(Value::Map(_mapSample(*bound->value.if_map(), n))));
    case Kind::List:
      return Done(DictOf(Value::List(_arraySample(*bound->value.if_list(), n))));
    default:
      return Fail(multierr::New("failed to get sample, must be an array or map"));
  }
}

Outcome dictFlat(Executor& e, const RawDataPtr& bound, const Chunk&, uint64_t) {
  switch (KindOf(bound)) {
    case Kind::Null:
      return Done(NullCarrying(bound->Type, bound));
    case Kind::List: {
      // As the list "flat": the walk is as long as the list written out,
      // and the step may hold what it makes.
      multierr::Result<ValueList> flat = Flattened(e, bound->value);
      if (!flat.ok()) return Fail(flat.error());
      return Done(DictOf(Value::List(std::move(flat).value())));
    }
    default:
      return Done(ErrorValue(bound->Type, "incorrect type, no array data found"));
  }
}

// "difference", "containsAll", "containsNone": their checks, in the words
// of "difference" for all three.
template <ValueList (*kOp)(const ValueList&, const ValueList&)>
Outcome ListOperation(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  if (NativeOf(bound) == nullptr) return Done(NullCarrying(bound->Type, bound));
  const int n = chunk.function().args_size();
  if (n != 1) {
    return Fail(multierr::New((n == 0 ? "Called `difference` with " : "called `difference` with ") + std::to_string(n) +
                              " arguments, only 1 supported."));
  }
  RawDataPtr a;
  Outcome stop;
  if (!ResolveInto(e, chunk, 0, ref, &a, &stop)) return stop;
  if (KindOf(bound) != Kind::List) {
    return Done(ErrorValue(bound->Type, "cannot compute difference of lists, argument is not a list"));
  }
  const ValueList* arg = a->value.if_list();
  if (arg == nullptr) {
    return Done(
        ErrorValue(bound->Type, "tried to call function with a non-array, please make sure the argument is an array"));
  }
  return Done(NewRawData(bound->Type, Value::List(kOp(*bound->value.if_list(), *arg))));
}

}  // namespace

void RegisterDictBlockCalls(TableBuilder& t) {
  Family d = t.Family(types::code::Dict);
  d.Row(Name("{}"), dictBlockCallV2);
  d.Row(Name("where"), dictWhere, "where");
  d.Row(Name("$whereNot"), dictWhereNot);
  d.Row(Name("map"), dictMapV2);
  d.Row(Name("recurse"), dictRecurse, "recurse");
  d.Row(Name("$all"), Count<NoElement>);    // dictAllV2
  d.Row(Name("$none"), Count<NoElement>);   // dictNoneV2
  d.Row(Name("$any"), Count<SomeElement>);  // dictAnyV2
  d.Row(Name("$one"), Count<OneElement>);   // dictOneV2
  d.Row(Name("sample"), dictSample, "sample");
  d.Row(Name("flat"), dictFlat);
  // The payload's elements equal to no element of the argument; the
  // argument's elements that no payload element covers (each covers the
  // first remaining one equal to it); the payload's elements equal to some
  // element of the argument.
  d.Row(Name("difference"), ListOperation<Filtered<NativeKeys, false>>);   // dictDifferenceV2
  d.Row(Name("containsAll"), ListOperation<Uncovered<NativeKeys>>);        // dictContainsAll
  d.Row(Name("containsNone"), ListOperation<Filtered<NativeKeys, true>>);  // dictContainsNone
}

}  // namespace llx::builtins
