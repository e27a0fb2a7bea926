// Members of the list family that compare the elements of lists with each
// other: "duplicates", "unique", "fieldDuplicates", "difference",
// "containsAll", "containsNone".
//
// Elements compare by the value model's per-type equality (TypeEqual),
// checked: a null element, or one of another kind than the type's, equals
// nothing. The work is linear: each element is reduced to a key that is
// equal exactly when the elements are (NaN and no-instant times have no
// key, 0 and -0 share one, times key by their instant), and the keys are
// grouped (key_groups.h).
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "llx/builtins/collections.h"
#include "llx/builtins/key_groups.h"
#include "llx/builtins/kit_calls.h"
#include "llx/builtins/kit_rows.h"
#include "llx/builtins/kit_text.h"
#include "llx/builtins/row_groups.h"

namespace llx::builtins {

namespace {

// f(keys) with the kind of key of the type's equality; false when TypeEqual
// has no entry for the type.
template <class F>
bool WithKeys(const types::Type& type, F&& f) {
  if (llx::TypeEqual().find(type) == llx::TypeEqual().end()) return false;
  switch (type.bytes()[0]) {
    case types::code::Bool:
      f(BoolKeys{});
      return true;
    case types::code::Int:
      f(IntKeys{});
      return true;
    case types::code::Float:
      f(FloatKeys{});
      return true;
    case types::code::String:
    case types::code::Regex:
      f(TextKeys{});
      return true;
    case types::code::Time:
      f(TimeKeys{});
      return true;
    case types::code::Score:
      f(BytesKeys{});
      return true;
    default:
      return false;
  }
}

// The first occurrences (kRepeats false) or the repeats (true: each
// repeated value once, in the order of the repetition that revealed it).
template <class R, bool kRepeats>
ValueList DetectDupes(const ValueList& list) {
  ValueList out;
  out.reserve(kRepeats ? list.size() / 2 : list.size());
  KeyTable<R, bool> seen(list.size());  // key to whether it is already among the repeats
  AddInOrder(
      seen, list.size(), [&](size_t i) { return R::Read(list[i]); },
      [&](size_t i, bool* repeated, bool added) {
        if (added) {
          if (!kRepeats) out.push_back(list[i]);
        } else if (!*repeated) {
          *repeated = true;
          if (kRepeats) out.push_back(list[i]);
        }
      },
      [&](size_t i) {
        if (!kRepeats) out.push_back(list[i]);
      });
  return out;
}

template <bool kRepeats>
multierr::Result<ValueList> detectDupes(const RawDataPtr& bound) {
  const ValueList* list = SequenceOf(bound);
  if (list == nullptr) return NotAnArray(bound->Type);
  ValueList out;
  if (!WithKeys(ElementType(bound->Type), [&](auto r) { out = DetectDupes<decltype(r), kRepeats>(*list); })) {
    return multierr::New("cannot extract duplicates from array, must be a basic type. Try using a field argument.");
  }
  return out;
}

template <bool kRepeats>
Outcome DupesOf(Executor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  if (NativeOf(bound) == nullptr) return Done(NullCarrying(bound->Type, bound));
  multierr::Result<ValueList> d = detectDupes<kRepeats>(bound);
  if (!d.ok()) return Fail(d.error());
  return Done(NewRawData(bound->Type, Value::List(std::move(d).value())));
}

// Indexes into the list: each repeating element directly before the first
// element of its value, if that one is not listed yet.
template <class R>
std::vector<size_t> FieldDupes(const std::vector<const Value*>& values) {
  std::vector<size_t> out;
  struct First {
    size_t index;
    bool listed;
  };
  KeyTable<R, First> seen(values.size());  // key to its first element
  AddInOrder(
      seen, values.size(), [&](size_t i) { return values[i] != nullptr ? R::Read(*values[i]) : std::nullopt; },
      [&](size_t i, First* first, bool added) {
        if (added) {
          *first = {i, false};
          return;
        }
        out.push_back(i);
        if (!first->listed) {
          first->listed = true;
          out.push_back(first->index);
        }
      },
      [](size_t) {});
  return out;
}

Outcome arrayFieldDuplicatesV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  RawDataPtr l;
  Outcome stop;
  if (!FilteredList(e, chunk, ref, &l, &stop)) return stop;
  const ValueList* list = SequenceOf(l);
  const Primitive* fn = ArgAt(chunk, 1);
  if (fn == nullptr) return Fail(MissingArgument(chunk, 1));
  auto block =
      BlockRefOf(fn, "Expected resource field, unable to get field value from " + types::Type(fn->type()).SafeLabel(),
                 "Failed to retrieve function reference of 'field duplicates' call");
  if (!block.ok()) return Fail(block.error());
  Executor* ex = &e;
  auto done = [ex, ref, elements = l->value.list_ptr(), list_type = l->Type, type = bound->Type,
               checksum = FirstEntrypointChecksum(e.Code(), *block)](const BlockCallResults& results,
                                                                     const std::vector<multierr::Error>& errors) {
    // A run without a value for the block's first entrypoint equals nothing;
    // the equality is that of the first value there is.
    std::vector<const Value*> values(results.size(), nullptr);
    std::vector<RawDataPtr> held;  // what `values` points into
    types::Type value_type;
    for (size_t i = 0; i < results.size(); ++i) {
      RawDataPtr v = results.Entrypoint(i, checksum);
      if (!v) continue;
      held.push_back(v);
      values[i] = &v->value;
      if (value_type.NotSet()) value_type = v->Type;
    }
    std::vector<size_t> picked;
    if (value_type.NotSet() || !WithKeys(value_type, [&](auto r) { picked = FieldDupes<decltype(r)>(values); })) {
      // The runs' own failures are often why no field value is usable;
      // they travel beside the refusal.
      multierr::Error refusal = multierr::New("cannot extract duplicates from array, field must be a basic type");
      if (RunErrors(errors)) {
        std::vector<multierr::Error> all{refusal};
        all.insert(all.end(), errors.begin(), errors.end());
        refusal = RunErrors(all);
      }
      Deliver(ex, ref, NewRawData(list_type, Value(), std::move(refusal)), false);
      return;
    }
    ValueList out;
    for (size_t i : picked) {
      if (i < elements->size()) out.push_back((*elements)[i]);
    }
    Deliver(ex, ref, NewRawData(type, Value::List(std::move(out)), RunErrors(errors)), false);
  };
  if (!RunPerElement(e, chunk, 2, ref, *block, list->size(), ElementArgs(*list, ElementType(l->Type)), done, &stop)) {
    return stop;
  }
  return {};
}

// The checks that "difference", "containsAll" and "containsNone" share; the
// texts name `name` and, for the wrong type, `type_name`. False when the
// handler returns *stop; else *arg holds the argument's elements, which
// live as long as *holder: a literal argument is resolved into a value of
// its own that nothing else keeps.
bool ListArgument(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref, std::string_view name,
                  std::string_view type_name, RawDataPtr* holder, const ValueList** arg, Outcome* stop) {
  const int n = chunk.function().args_size();
  if (n != 1) {
    *stop = Fail(multierr::New((n == 0 ? "Called `" : "called `") + std::string(name) + "` with " + std::to_string(n) +
                               " arguments, only 1 supported."));
    return false;
  }
  RawDataPtr& a = *holder;
  if (!ResolveInto(e, chunk, 0, ref, &a, stop)) return false;
  if (a->Type != bound->Type) {
    *stop = Fail(multierr::New("called `" + std::string(type_name) + "` with wrong type (got: " + a->Type.SafeLabel() +
                               ", expected:" + bound->Type.SafeLabel() + ")"));
    return false;
  }
  if (llx::TypeEqual().find(ElementType(bound->Type)) == llx::TypeEqual().end()) {
    *stop = Fail(multierr::New("cannot compare array entries"));
    return false;
  }
  if (SequenceOf(bound) == nullptr) {
    *stop = Fail(NotAnArray(bound->Type));
    return false;
  }
  // A null argument holds no entries.
  static const ValueList kNone;
  *arg = NativeOf(a) == nullptr ? &kNone : SequenceOf(a);
  if (*arg == nullptr) {
    *stop = Fail(NotAnArray(a->Type));
    return false;
  }
  return true;
}

// The set operation `op` (reader, receiver elements, argument elements, the
// most elements the execution may build) as a handler; an operation that
// answers none has more than that.
template <class Op>
Outcome SetOperation(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref, std::string_view name,
                     std::string_view type_name, const Op& op) {
  if (NativeOf(bound) == nullptr) return Done(NullCarrying(bound->Type, bound));
  RawDataPtr holder;
  const ValueList* arg = nullptr;
  Outcome stop;
  if (!ListArgument(e, bound, chunk, ref, name, type_name, &holder, &arg, &stop)) return stop;
  const uint64_t nodes = e.bounds().nodes;
  // The elements compared have keys, so each is one value: the list holds
  // one value more than its elements.
  const size_t most = static_cast<size_t>(std::min<uint64_t>(nodes == 0 ? 0 : nodes - 1, SIZE_MAX));
  std::optional<ValueList> out = ValueList{};
  WithKeys(ElementType(bound->Type), [&](auto r) { out = op(r, *SequenceOf(bound), *arg, most); });
  if (!out) return Fail(ValueTooLarge(nodes));
  return Done(NewRawData(bound->Type, Value::List(std::move(*out))));
}

// Receiver elements equal to no argument element.
Outcome arrayDifferenceV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  return SetOperation(e, bound, chunk, ref, "difference", "difference",
                      [](auto r, const ValueList& list, const ValueList& arg, size_t) {
                        return Filtered<decltype(r), false>(list, arg);
                      });
}

// Argument entries that no receiver element accounts for, one receiver
// element per entry, first entries first. "containsAll" reports its
// argument errors in the words of "containsNone".
Outcome arrayContainsAll(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  return SetOperation(
      e, bound, chunk, ref, "arrayContainsNone", "arrayNone",
      [](auto r, const ValueList& list, const ValueList& arg, size_t) { return Uncovered<decltype(r)>(list, arg); });
}

// Receiver entries equal to an argument entry, once per equal entry: as
// many as the two lengths multiplied, so counted as they are listed.
Outcome arrayContainsNone(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  return SetOperation(e, bound, chunk, ref, "arrayContainsNone", "arrayNone",
                      [](auto r, const ValueList& list, const ValueList& arg, size_t most) {
                        return Matched<decltype(r)>(list, arg, most);
                      });
}

}  // namespace

void RegisterArraySetOperations(TableBuilder& t) {
  Family a = t.Family(types::code::Array);
  a.Row(Name("duplicates"), DupesOf<true>);  // arrayDuplicatesV2
  a.Row(Name("unique"), DupesOf<false>);     // arrayUniqueV2
  a.Row(Name("fieldDuplicates"), arrayFieldDuplicatesV2);
  a.Row(Name("difference"), arrayDifferenceV2);
  a.Row(Name("containsAll"), arrayContainsAll);
  a.Row(Name("containsNone"), arrayContainsNone);
}

}  // namespace llx::builtins
