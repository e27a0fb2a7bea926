// Members of the map family: "[]", the null and empty tests, "length",
// "where", "$whereNot", "sample", the quantifiers, "{}", "keys", "values".
//
// They are written for text keys: an int-keyed table counts as null in the
// null and empty tests and as no map everywhere else.
#include <string>

#include "llx/builtins/collections.h"
#include "llx/builtins/kit_calls.h"
#include "llx/builtins/kit_rows.h"
#include "llx/builtins/list_handlers.h"
#include "llx/builtins/row_groups.h"
#include "llx/builtins/sample.h"

namespace llx::builtins {

namespace {

// Looks up one text key, given either as a literal or as a ref to a computed string. A key that is
// not in the map gives a null of the map's value type, the same answer as a null map, so the
// result type does not depend on the data.
Outcome mapGetIndexV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  const types::Type value_type = MapValueType(bound->Type);
  // Taken from the map's type and not from an entry, because the null answers below need it when
  // there is no entry to look at.
  if (NativeOf(bound) == nullptr) return Done(TypedNull(value_type));
  const int n = chunk.function().args_size();
  // Must come before args(0) is read. A null map has already answered, so a wrong argument count
  // is not reported for it.
  if (n != 1) return Fail(multierr::New("Called [] with " + std::to_string(n) + " arguments, only 1 supported."));
  const Primitive& arg = chunk.function().args(0);
  std::string key;
  if (arg.type() == types::String().bytes()) {
    key = arg.value();
  } else if (arg.type() == types::Ref().bytes()) {
    RawDataPtr k;
    Outcome stop;
    // On false, `stop` holds what the handler has to return, and `k` must not be used.
    if (!ResolveInto(e, chunk, 0, ref, &k, &stop)) return stop;
    // The type alone is not enough: a value typed as string but holding no text is refused as
    // well.
    const std::string* text = k->Type == types::String() ? k->value.if_text() : nullptr;
    if (text == nullptr) return Fail(multierr::New("Called [] with wrong type " + k->Type.SafeLabel()));
    key = *text;
  } else {
    return Fail(multierr::New("Called [] with wrong type " + types::Type(arg.type()).SafeLabel()));
  }
  const ValueMap* table = TableOf(bound);
  // Null was answered at the top, so a missing table here means a value without text keys, which
  // is an error and not a null.
  if (table == nullptr) return Fail(NotAMap(bound->Type));
  const Value* v = table->Find(key);
  return Done(v == nullptr ? TypedNull(value_type) : NewRawData(value_type, *v));
}

// A null map, and a table without text keys.
bool NoTable(const RawDataPtr& bound) { return TableOf(bound) == nullptr; }

Outcome mapCmpNil(Executor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  // An empty table is still a table: {} == null is false, though {} == empty is true.
  return Done(NoTable(bound) ? BoolTrueData() : BoolFalseData());
}
Outcome mapNotNil(Executor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  return Done(NoTable(bound) ? BoolFalseData() : BoolTrueData());
}
Outcome mapCmpEmpty(Executor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  // NoTable has to be tested first, as the other branch dereferences the table.
  return Done(NoTable(bound) ? BoolTrueData() : FreshBool(TableOf(bound)->empty()));
}
Outcome mapNotEmpty(Executor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  return Done(NoTable(bound) ? BoolFalseData() : FreshBool(!TableOf(bound)->empty()));
}

Outcome mapLengthV2(Executor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  // The length of a null map is a null int, not 0; only a real empty table gives 0.
  if (NativeOf(bound) == nullptr) return Done(TypedNull(types::Int()));
  const ValueMap* table = TableOf(bound);
  if (table == nullptr) return Fail(NotAMap(bound->Type));
  return Done(NewRawData(types::Int(), Value::Int(static_cast<int64_t>(table->size()))));
}

// "where" (invert false) and "$whereNot" (invert true) over the map given
// as the first argument; each run sees the key and the value.
Outcome MapWhere(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref, bool invert) {
  // The map to filter is argument 0, not `bound`; the bound value only lends its type to the
  // result.
  RawDataPtr m;
  Outcome stop;
  if (!ResolveInto(e, chunk, 0, ref, &m, &stop)) return stop;
  if (NativeOf(m) == nullptr) return Done(TypedNull(m->Type));
  const ValueMap* table = TableOf(m);
  if (table == nullptr) return Fail(NotAMap(m->Type));
  // An empty map is handed back before the block is looked at, so a missing filter function goes
  // unnoticed here.
  if (table->empty()) return Done(m);
  auto block = BlockRefOf(ArgAt(chunk, 1), "cannot call 'where' on a map without a filter function",
                          "cannot call 'where' on a map without a filter function");
  if (!block.ok()) return Fail(block.error());
  const types::Type value_type = MapValueType(m->Type);
  // Builds the arguments of run i from entry i, key first. It refers to locals of this call
  // through `table` and `value_type`, so it must not be kept beyond it.
  auto lists = [table, &value_type](size_t i) {
    const auto& [k, v] = table->entries()[i];
    return std::vector<RawDataPtr>{NewRawData(types::String(), Value::Text(k)), NewRawData(value_type, v)};
  };
  Executor* ex = &e;
  // Holds the map through map_ptr() and copies the type, in place of using `table` or `bound`,
  // because the results may come in after this handler has returned.
  auto done = [ex, ref, invert, entries = m->value.map_ptr(), type = bound->Type](
                  const BlockCallResults& results, const std::vector<multierr::Error>& errors) {
    // Errors of the runs travel with the filtered map instead of replacing it.
    Deliver(ex, ref, NewRawData(type, Value::Map(KeptEntries(*entries, results, invert)), RunErrors(errors)), false);
  };
  // Index 2 is the first argument after the map (0) and the block (1).
  if (!RunPerElement(e, chunk, 2, ref, *block, table->size(), lists, done, &stop)) return stop;
  // No value yet: `done` delivers it under `ref`.
  return {};
}

Outcome mapWhereV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  return MapWhere(e, bound, chunk, ref, false);
}
Outcome mapWhereNotV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  return MapWhere(e, bound, chunk, ref, true);
}

Outcome mapSample(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  // A plain null without the map's type, given before the count argument is resolved.
  if (NativeOf(bound) == nullptr) return Done(NilData());
  const ValueMap* table = TableOf(bound);
  if (table == nullptr) return Fail(multierr::New("can't run sample on data, it's not a map"));
  int64_t n = 0;
  Outcome stop;
  if (!SampleCount(e, chunk, ref, &n, &stop)) return stop;
  return Done(MapData(_mapSample(*table, n), MapValueType(bound->Type)));
}

template <bool (*kPasses)(size_t)>
Outcome Quantifier(Executor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  // The size is optional so that a missing table is not mistaken for one with 0 entries. Only the
  // number of entries is passed on; keys and values play no part.
  const ValueMap* table = TableOf(bound);
  return Quantify(bound, table ? std::optional(table->size()) : std::nullopt, "map", NotAMap, kPasses);
}

Outcome mapBlockCallV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  const Primitive* fn = ArgAt(chunk, 0);
  if (fn == nullptr) return Fail(MissingArgument(chunk, 0));
  // One run with the whole map as the bound value and no extra arguments. The map is not checked
  // here, so a null or int-keyed one is passed to runBlock as it is.
  return e.runBlock(bound, *fn, {}, ref);
}

}  // namespace

// Defined outside the unnamed namespace because other rows call it through list_handlers.h.
Outcome mapKeysV2(Executor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  // A null map gives a value that carries an error, while a map without text keys fails the call
  // itself.
  if (NativeOf(bound) == nullptr) return Done(ErrorValue(types::Array(types::Dict()), "Failed to get keys of `null`"));
  const ValueMap* table = TableOf(bound);
  if (table == nullptr) return Fail(NotAMap(bound->Type));
  ValueList keys;
  keys.reserve(table->size());
  for (const auto& [k, v] : *table) keys.push_back(Value::Text(k));
  return Done(NewRawData(types::Array(types::String()), Value::List(std::move(keys))));
}

namespace {

Outcome mapValuesV2(Executor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  // Worked out before the null test, since the error value needs the list type too.
  const types::Type type = types::Array(MapValueType(bound->Type));
  if (NativeOf(bound) == nullptr) return Done(ErrorValue(type, "Failed to get values of `null`"));
  const ValueMap* table = TableOf(bound);
  if (table == nullptr) return Fail(NotAMap(bound->Type));
  ValueList values;
  values.reserve(table->size());
  // Walks the table in the same order as mapKeysV2, so positions match: {"a": 1, "b": 2} gives
  // keys ["a", "b"] and values [1, 2]. A change of order in one must be made in the other.
  for (const auto& [k, v] : *table) values.push_back(v);
  return Done(NewRawData(type, Value::List(std::move(values))));
}

}  // namespace

void RegisterMapMembers(TableBuilder& t) {
  namespace code = types::code;
  Family m = t.Family(code::Map);
  m.Row(Name("[]"), mapGetIndexV2);
  // Null and empty are told apart by the right-hand type byte in the key, so these four handlers
  // never read an argument.
  m.Row(Op("==", code::Nil), mapCmpNil);
  m.Row(Op("!=", code::Nil), mapNotNil);
  m.Row(Op("==", code::Empty), mapCmpEmpty);
  m.Row(Op("!=", code::Empty), mapNotEmpty);
  m.Row(Name("length"), mapLengthV2);
  m.Row(Name("where"), mapWhereV2);
  m.Row(Name("$whereNot"), mapWhereNotV2);
  m.Row(Name("sample"), mapSample);
  // "$all" and "$none" share one test because both are judged by the entry count alone.
  m.Row(Name("$all"), Quantifier<NoElement>);    // mapAll
  m.Row(Name("$none"), Quantifier<NoElement>);   // mapNone
  m.Row(Name("$any"), Quantifier<SomeElement>);  // mapAny
  m.Row(Name("$one"), Quantifier<OneElement>);   // mapOne
  m.Row(Name("{}"), mapBlockCallV2);
  m.Row(Name("keys"), mapKeysV2, "keys");
  m.Row(Name("values"), mapValuesV2, "values");
}

}  // namespace llx::builtins
