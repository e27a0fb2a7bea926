// Members of the list family that run a block over a list ("{}", "${}",
// "where", "$whereNot", "map"), count it ("$all", "$none", "$any", "$one")
// or sample it.
//
// The per-element calls deliver later: their completions may run before
// runFunctionBlocks returns, later on another thread, or again with newer
// results. Each one recomputes the value from what it receives and from
// what it captured (shared, read-only), stores it and triggers the chain.
#include <memory>
#include <string>

#include "llx/builtins/collections.h"
#include "llx/builtins/kit_calls.h"
#include "llx/builtins/kit_rows.h"
#include "llx/builtins/list_handlers.h"
#include "llx/builtins/row_groups.h"
#include "llx/builtins/sample.h"
#include "llx/convert.h"

namespace llx::builtins {

// Starts one run of the block per element and returns an empty outcome; the list of results
// arrives through `done`. Null, wrong types and the empty list are answered at once. The empty
// list is answered before argument 0 is looked at, so a bad block reference goes unreported there.
Outcome BlockPerElement(Executor& e, const RawDataPtr& bound, const types::Type& elem, const Chunk& chunk,
                        uint64_t ref) {
  // Tested before the list check, so that null gives a null of the element type and not a "not an
  // array" failure.
  if (NativeOf(bound) == nullptr) return Done(TypedNull(elem));
  const ValueList* list = SequenceOf(bound);
  if (list == nullptr) return Fail(NotAnArray(bound->Type));
  const types::Type blocks = types::Array(types::Block());
  if (list->empty()) return Done(NewRawData(blocks, Value::List(ValueList{})));
  auto block = BlockRefOf(ArgAt(chunk, 0), "called block with wrong function type",
                          "cannot retrieve function reference on block call");
  if (!block.ok()) return Fail(block.error());
  // The completions hold a plain pointer, so the executor must outlive every one of them.
  Executor* ex = &e;
  auto done = [ex, ref, blocks](const BlockCallResults& results, const std::vector<multierr::Error>& errors) {
    ValueList out;
    out.reserve(results.size());
    // Makes one map per result in index order, so the entries of run i stand at position i.
    // Building a new list each time lets the completion run again with newer results.
    for (size_t i = 0; i < results.size(); ++i) out.push_back(Value::Map(ValueMap(results.RunEntries(i))));
    Deliver(ex, ref, NewRawData(blocks, Value::List(std::move(out)), RunErrors(errors)), true);
  };
  Outcome stop;
  if (!RunPerElement(e, chunk, 1, ref, *block, list->size(), ElementArgs(*list, elem), done, &stop)) return stop;
  return {};
}

namespace {

Outcome arrayBlockListV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  return BlockPerElement(e, bound, ElementType(bound->Type), chunk, ref);
}

// Runs the block once with the whole list bound to it, unlike arrayBlockListV2. There is no null
// or list check here, so a null list goes on to runBlock. The arguments after the function
// reference are passed along.
Outcome arrayBlockV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  const Primitive* fn = ArgAt(chunk, 0);
  if (fn == nullptr) return Fail(MissingArgument(chunk, 0));
  if (fn->type().empty() || fn->type()[0] != types::code::Function) {
    return Fail(multierr::New("called block with wrong function type"));
  }
  return e.runBlock(bound, *fn, Args(chunk.function().args(), 1), ref);
}

// "where" (invert false) and "$whereNot" (invert true): the list is the
// first argument; a block filter keeps the elements whose run's truthiness
// differs from `invert`, a literal filter the elements natively equal to it
// ("$whereNot": unequal).
Outcome ArrayWhere(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref, bool invert) {
  RawDataPtr l;
  Outcome stop;
  // On false, `stop` already holds the outcome to return. On true, `l` must hold a list, because
  // `list` is dereferenced below without a check.
  if (!FilteredList(e, chunk, ref, &l, &stop)) return stop;
  const ValueList* list = SequenceOf(l);
  const Primitive* filter = ArgAt(chunk, 1);
  if (filter == nullptr) return Fail(MissingArgument(chunk, 1));
  // The first type byte decides between block and literal; a filter with an empty type is handled
  // as a literal.
  if (!filter->type().empty() && filter->type()[0] == types::code::Function) {
    auto block = BlockRefOf(filter, "", "Failed to retrieve function reference of 'where' call");
    if (!block.ok()) return Fail(block.error());
    Executor* ex = &e;
    // The results only tell which elements passed, so the completion also captures the element
    // list, which must stay available after this call has returned.
    auto done = [ex, ref, invert, elements = l->value.list_ptr(), type = bound->Type](
                    const BlockCallResults& results, const std::vector<multierr::Error>& errors) {
      Deliver(ex, ref, NewRawData(type, Value::List(KeptElements(*elements, results, invert)), RunErrors(errors)),
              false);
    };
    // The 2 is one past the block's own argument, as is the 1 in BlockPerElement, where the block
    // is argument 0.
    if (!RunPerElement(e, chunk, 2, ref, *block, list->size(), ElementArgs(*list, ElementType(l->Type)), done, &stop)) {
      return stop;
    }
    return {};
  }
  RawDataPtr literal = PrimitiveRawData(*filter);
  if (literal->Error) return Fail(literal->Error);
  ValueList kept;
  for (const Value& v : *list) {
    // For the list [1, 2, 1] and the literal 1, "where" keeps [1, 1] and "$whereNot" keeps [2].
    // Order and duplicates are preserved.
    if (NativeEqual(v, literal->value) != invert) kept.push_back(v);
  }
  return Done(NewRawData(l->Type, Value::List(std::move(kept))));
}

Outcome arrayWhereV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  return ArrayWhere(e, bound, chunk, ref, false);
}

Outcome arrayWhereNotV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  return ArrayWhere(e, bound, chunk, ref, true);
}

// The list comes from argument 0 and the bound value is ignored. Null and empty lists take the
// type declared in the chunk, whereas a list made from runs takes its element type from the values
// they produced.
Outcome arrayMapV2(Executor& e, const RawDataPtr&, const Chunk& chunk, uint64_t ref) {
  RawDataPtr l;
  Outcome stop;
  if (!ResolveInto(e, chunk, 0, ref, &l, &stop)) return stop;
  const types::Type declared(chunk.function().type());
  if (NativeOf(l) == nullptr) return Done(TypedNull(declared));
  const ValueList* list = SequenceOf(l);
  if (list == nullptr) return Fail(NotAnArray(l->Type));
  if (list->empty()) return Done(NewRawData(declared, Value::List(ValueList{})));
  const Primitive* fn = ArgAt(chunk, 1);
  RefResult block = fn == nullptr ? RefResult{} : RefV2(*fn);
  if (!block.ok) return Fail(multierr::New("Failed to retrieve function reference of 'map' call"));
  Executor* ex = &e;
  // The checksum picks the one entrypoint of the block whose value becomes the mapped element. It
  // is looked up once here and reused by each completion.
  auto done = [ex, ref, checksum = FirstEntrypointChecksum(e.Code(), block.ref)](
                  const BlockCallResults& results, const std::vector<multierr::Error>& errors) {
    ValueList out;
    types::Type elem = types::Unset();
    // An empty checksum skips the loop and delivers an empty list with an unset element type.
    for (size_t i = 0; i < results.size() && !checksum.empty(); ++i) {
      RawDataPtr v = results.Entrypoint(i, checksum);
      // A run without a value for the entrypoint is left out, not filled with null: three runs of
      // which two have values give two elements, so positions can shift against the source list.
      if (!v) continue;
      out.push_back(v->value);
      // The last value found sets the element type of the whole list, even when earlier values had
      // other types.
      elem = v->Type;
    }
    Deliver(ex, ref, NewRawData(types::Array(elem), Value::List(std::move(out)), RunErrors(errors)), false);
  };
  if (!RunPerElement(e, chunk, 2, ref, block.ref, list->size(), ElementArgs(*list, ElementType(l->Type)), done,
                     &stop)) {
    return stop;
  }
  return {};
}

// Judges the bound list by its size alone and never looks at the elements, so any filtering must
// have happened before. A value that is not a list is passed on as nullopt, which keeps it
// distinct from an empty list of size 0.
template <bool (*kPasses)(size_t)>
Outcome Quantifier(Executor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  const ValueList* list = SequenceOf(bound);
  return Quantify(bound, list ? std::optional(list->size()) : std::nullopt, "list", NotAnArray, kPasses);
}

Outcome arraySample(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  // Null gives plain nil here, not a null of the list's type.
  if (NativeOf(bound) == nullptr) return Done(NilData());
  const ValueList* list = SequenceOf(bound);
  if (list == nullptr) return Fail(multierr::New("can't run sample on data, it's not a list"));
  int64_t n = 0;
  Outcome stop;
  // The count may need resolving first; on false, `stop` is returned and no sample is taken.
  if (!SampleCount(e, chunk, ref, &n, &stop)) return stop;
  return Done(NewRawData(bound->Type, Value::List(_arraySample(*list, n))));
}

}  // namespace

void RegisterArrayBlockCalls(TableBuilder& t) {
  Family a = t.Family(types::code::Array);
  a.Row(Name("{}"), arrayBlockListV2);
  a.Row(Name("${}"), arrayBlockV2);
  a.Row(Name("where"), arrayWhereV2);
  a.Row(Name("$whereNot"), arrayWhereNotV2);
  a.Row(Name("map"), arrayMapV2);
  // "$all" and "$none" share one size test, so for the same bound list they give the same answer;
  // what sets them apart must lie in the list they are called on.
  a.Row(Name("$all"), Quantifier<NoElement>);    // arrayAllV2
  a.Row(Name("$none"), Quantifier<NoElement>);   // arrayNoneV2
  a.Row(Name("$any"), Quantifier<SomeElement>);  // arrayAnyV2
  a.Row(Name("$one"), Quantifier<OneElement>);   // arrayOneV2
  a.Row(Name("sample"), arraySample);
}

}  // namespace llx::builtins
