// Members of the list family that read or reshape one list: "[]", "first",
// "last", "length", "notEmpty", "reverse", "flat", "join", "in", "notIn".
#include <algorithm>
#include <cstdint>
#include <string>

#include "llx/builtins/collections.h"
#include "llx/builtins/key_groups.h"
#include "llx/builtins/kit_build.h"
#include "llx/builtins/kit_calls.h"
#include "llx/builtins/kit_rows.h"
#include "llx/builtins/list_handlers.h"
#include "llx/builtins/row_groups.h"
#include "llx/code.h"
#include "llx/convert.h"
#include "llx/dereference.h"
#include "llx/varint.h"

namespace llx::builtins {

namespace {

std::string ArgCountError(std::string_view capital, size_t n) {
  return std::string(capital) + " [] with " + std::to_string(n) + " arguments, only 1 supported.";
}

Outcome arrayGetIndexV2(Executor&, const RawDataPtr& bound, const Chunk& chunk, uint64_t) {
  types::Type elem = ElementType(bound->Type);
  if (NativeOf(bound) == nullptr) return Done(TypedNull(elem));
  const auto& args = chunk.function().args();
  if (args.empty()) return Fail(multierr::New(ArgCountError("Called", 0)));
  if (args.size() > 1) return Fail(multierr::New(ArgCountError("called", static_cast<size_t>(args.size()))));
  // The index is read from the chunk as it stands: a computed index (a ref)
  // is the wrong type here.
  const Primitive& arg = args[0];
  if (arg.type() != types::Int().bytes()) {
    return Fail(multierr::New("called [] with wrong type " + types::Type(arg.type()).SafeLabel()));
  }
  multierr::Result<int64_t> index = bytes2int(arg.value());
  if (!index.ok()) return Fail(index.error());
  const ValueList* list = SequenceOf(bound);
  if (list == nullptr) return Fail(NotAnArray(bound->Type));
  const int64_t n = static_cast<int64_t>(list->size());
  int64_t i = *index;
  // i is compared with -n, never negated: the smallest int has no negation.
  if ((i < 0 && i < -n) || i >= n) {
    return Fail(multierr::New("array index out of bound (trying to access element " + std::to_string(i) +
                              ", max: " + std::to_string(n - 1) + ")"));
  }
  if (i < 0) i += n;
  return Done(NewRawData(elem, (*list)[static_cast<size_t>(i)]));
}

template <bool kFirst>
Outcome arrayGetEndV2(Executor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  types::Type elem = ElementType(bound->Type);
  if (NativeOf(bound) == nullptr) return Done(TypedNull(elem));
  const ValueList* list = SequenceOf(bound);
  if (list == nullptr) return Fail(NotAnArray(bound->Type));
  if (list->empty()) return Done(TypedNull(elem));
  return Done(NewRawData(elem, kFirst ? list->front() : list->back()));
}

Outcome arrayLengthV2(Executor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  if (NativeOf(bound) == nullptr) return Done(NullCarrying(types::Int(), bound));
  const ValueList* list = SequenceOf(bound);
  if (list == nullptr) return Fail(NotAnArray(bound->Type));
  return Done(NewRawData(types::Int(), Value::Int(static_cast<int64_t>(list->size()))));
}

Outcome arrayNotEmptyV2(Executor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  if (NativeOf(bound) == nullptr) return Done(BoolFalseData());
  const ValueList* list = SequenceOf(bound);
  if (list == nullptr) return Fail(NotAnArray(bound->Type));
  return Done(list->empty() ? BoolFalseData() : BoolTrueData());
}

// The frame of "reverse" and "flat": a null list carries its error, a value
// that is not a list is an error value of the list's type.
template <class F>
Outcome Reshape(const RawDataPtr& bound, const F& f) {
  if (NativeOf(bound) == nullptr) return Done(NullCarrying(bound->Type, bound));
  const ValueList* list = SequenceOf(bound);
  if (list == nullptr) return Done(ErrorValue(bound->Type, "incorrect type, no array data found"));
  return Done(f(*list));
}

Outcome arrayReverse(Executor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  return Reshape(bound, [&](const ValueList& list) {
    return NewRawData(bound->Type, Value::List(ValueList(list.rbegin(), list.rend())));
  });
}

// The declared element type with every list level taken off; a bare list
// type on the way ends in any.
types::Type FlatType(const types::Type& list) {
  types::Type t = list;
  while (t.IsArray()) {
    types::Type child = ElementType(t);
    if (child.NotSet()) {
      t = types::Any();
      break;
    }
    t = child;
  }
  return types::Array(t);
}

Outcome arrayFlat(Executor& e, const RawDataPtr& bound, const Chunk&, uint64_t) {
  // Flattening walks the list as written out, which a list holding one list
  // many times makes far longer than the list in memory: the walk is held
  // to the execution's bound of values before it starts, and the step is
  // asked whether it may hold the list before it is made.
  ValueList flat;
  if (SequenceOf(bound) != nullptr) {
    multierr::Result<ValueList> made = Flattened(e, bound->value);
    if (!made.ok()) return Fail(made.error());
    flat = std::move(made).value();
  }
  return Reshape(bound,
                 [&](const ValueList&) { return NewRawData(FlatType(bound->Type), Value::List(std::move(flat))); });
}

Outcome arrayJoin(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  if (NativeOf(bound) == nullptr) return Done(NullCarrying(types::String(), bound));
  const ValueList* list = SequenceOf(bound);
  if (list == nullptr) return Done(ErrorValue(bound->Type, "incorrect type, no array data found"));
  if (list->empty()) return Done(NewRawData(types::String(), Value::Text(std::string())));
  std::string separator;
  if (chunk.function().args_size() == 1) {
    RawDataPtr sep;
    Outcome stop;
    if (!ResolveInto(e, chunk, 0, ref, &sep, &stop)) return stop;
    const std::string* text = sep->Type == types::String() ? sep->value.if_text() : nullptr;
    if (text == nullptr) return Fail(multierr::New("separator provided to join() must be a string"));
    separator = *text;
  }
  // The elements are written whole, each as long as it is written out,
  // which a list holding one value many times makes far longer than the
  // list in memory: the walk is held to the execution's bound of values,
  // the text to its bound of bytes while it is written.
  const BuildBounds& bounds = e.bounds();
  if (multierr::Error err = WalkWritten(e, bound->value)) return Fail(std::move(err));
  types::Type shown = llx::Type(chunk);
  shown = shown.IsArray() && !ElementType(shown).NotSet() ? ElementType(shown) : types::Any();
  const size_t most = static_cast<size_t>(std::min<uint64_t>(bounds.text_bytes, SIZE_MAX));
  std::string out;
  for (size_t i = 0; i < list->size(); ++i) {
    if (i > 0) {
      if (separator.size() > most - out.size()) return Fail(TextTooLong(bounds.text_bytes));
      out += separator;
    }
    if (!AppendStringified(&out, (*list)[i], shown, most)) return Fail(TextTooLong(bounds.text_bytes));
  }
  return Done(NewRawData(types::String(), Value::Text(std::move(out))));
}

}  // namespace

Outcome anyArrayInStringArray(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  if (NativeOf(bound) == nullptr) return Done(NullCarrying(bound->Type, bound));
  RawDataPtr arg;
  Outcome stop;
  if (!ResolveInto(e, chunk, 0, ref, &arg, &stop)) return stop;
  if (NativeOf(arg) == nullptr) return Done(BoolFalseData());
  const ValueList* list = SequenceOf(bound);
  if (list == nullptr) return Fail(NotAnArray(bound->Type));
  if (list->empty()) return Done(BoolTrueData());
  const ValueList* within = SequenceOf(arg);
  if (within == nullptr) return Fail(multierr::New("incorrect type for argument in `in` call (expected []string)"));
  // Texts compare by their bytes; any other element is found nowhere.
  return Done(AllFound<TextKeys>(*list, *within) ? BoolTrueData() : BoolFalseData());
}

Outcome anyArrayNotInStringArray(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  Outcome in = anyArrayInStringArray(e, bound, chunk, ref);
  if (in.value == BoolTrueData()) return Done(BoolFalseData());
  if (in.value == BoolFalseData()) return Done(BoolTrueData());
  return in;
}

void RegisterArrayMembers(TableBuilder& t) {
  Family a = t.Family(types::code::Array);
  a.Row(Name("[]"), arrayGetIndexV2);
  a.Row(Name("first"), arrayGetEndV2<true>);  // arrayGetFirstIndexV2
  a.Row(Name("last"), arrayGetEndV2<false>);  // arrayGetLastIndexV2
  a.Row(Name("length"), arrayLengthV2);
  a.Row(Name("notEmpty"), arrayNotEmptyV2);
  a.Row(Name("reverse"), arrayReverse);
  a.Row(Name("flat"), arrayFlat);
  a.Row(Name("join"), arrayJoin);
  a.Row(Name("in"), anyArrayInStringArray);
  a.Row(Name("notIn"), anyArrayNotInStringArray);
}

}  // namespace llx::builtins
