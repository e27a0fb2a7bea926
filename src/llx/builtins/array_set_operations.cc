// Members of the list family that compare the elements of lists with each
// other: "duplicates", "unique", "fieldDuplicates", "difference",
// "containsAll", "containsNone".
//
// Elements compare by the value model's per-type equality (TypeEqual),
// checked: a null element, or one of another kind than the type's, equals
// nothing. The work is linear: each element is reduced to a hash key that
// is equal exactly when the elements are (NaN and no-instant times have no
// key, 0 and -0 share one, times key by their instant).
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "llx/builtins/collections.h"
#include "llx/builtins/registers.h"

namespace llx::builtins {

namespace {

// Key readers, one per kind of key: `Read` gives the key, or nothing when
// the value equals nothing.
struct BoolKey {
  using Key = bool;
  static std::optional<Key> Read(const Value& v) { return ValueAccess::Bool(v); }
};
struct IntKey {
  using Key = int64_t;
  static std::optional<Key> Read(const Value& v) { return ValueAccess::Int(v); }
};
struct FloatKey {
  using Key = double;
  static std::optional<Key> Read(const Value& v) {
    std::optional<double> f = ValueAccess::Float(v);
    if (!f || *f != *f) return std::nullopt;
    return *f == 0 ? 0.0 : *f;  // -0 and 0 are one key
  }
};
struct TextKey {
  using Key = std::string_view;
  static std::optional<Key> Read(const Value& v) { return ValueAccess::Text(v); }
};
struct BytesKey {
  using Key = std::string_view;
  static std::optional<Key> Read(const Value& v) { return ValueAccess::ScoreBytes(v); }
};
struct TimeKey {
  using Key = std::pair<int64_t, uint32_t>;
  struct Hash {
    size_t operator()(const Key& k) const noexcept {
      return std::hash<int64_t>{}(k.first) * 31 + std::hash<uint32_t>{}(k.second);
    }
  };
  static std::optional<Key> Read(const Value& v) {
    const timex_::Time* t = v.if_time();
    if (t == nullptr) return std::nullopt;
    return Key{t->Unix(), t->Nanosecond()};
  }
};

template <class R>
struct HashOf {
  using type = std::hash<typename R::Key>;
};
template <>
struct HashOf<TimeKey> {
  using type = TimeKey::Hash;
};
template <class R, class V>
using KeyMap = std::unordered_map<typename R::Key, V, typename HashOf<R>::type>;

// f(reader) with the key reader of the type's equality; false when TypeEqual
// has no entry for the type.
template <class F>
bool WithKeys(const types::Type& type, F&& f) {
  if (llx::TypeEqual().find(type) == llx::TypeEqual().end()) return false;
  switch (type.bytes()[0]) {
    case types::code::Bool:
      f(BoolKey{});
      return true;
    case types::code::Int:
      f(IntKey{});
      return true;
    case types::code::Float:
      f(FloatKey{});
      return true;
    case types::code::String:
    case types::code::Regex:
      f(TextKey{});
      return true;
    case types::code::Time:
      f(TimeKey{});
      return true;
    case types::code::Score:
      f(BytesKey{});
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
  KeyMap<R, bool> seen;  // key to whether it is already among the repeats
  seen.reserve(list.size());
  for (const Value& v : list) {
    std::optional<typename R::Key> k = R::Read(v);
    if (!k) {
      if (!kRepeats) out.push_back(v);
      continue;
    }
    auto [it, added] = seen.try_emplace(*k, false);
    if (added) {
      if (!kRepeats) out.push_back(v);
    } else if (!it->second) {
      it->second = true;
      if (kRepeats) out.push_back(v);
    }
  }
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
  KeyMap<R, std::pair<size_t, bool>> seen;  // key to (first index, listed)
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i] == nullptr) continue;
    std::optional<typename R::Key> k = R::Read(*values[i]);
    if (!k) continue;
    auto [it, added] = seen.try_emplace(*k, i, false);
    if (added) continue;
    out.push_back(i);
    if (!it->second.second) {
      it->second.second = true;
      out.push_back(it->second.first);
    }
  }
  return out;
}

Outcome arrayFieldDuplicatesV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  RawDataPtr l;
  Outcome stop;
  if (!FilteredList(e, chunk, ref, &l, &stop)) return stop;
  const ValueList* list = SequenceOf(l);
  const Primitive* fn = ArgAt(chunk, 1);
  if (fn == nullptr) return Fail(MissingArgument(chunk, 1));
  auto block = BlockRefOf(fn,
                          "Expected resource field, unable to get field value from " +
                              types::Type(fn->type()).SafeLabel(),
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
      RawDataPtr v = results.entrypoint(i, checksum);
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
  if (!RunPerElement(e, chunk, 2, ref, *block, list->size(), ElementArgs(*list, ElementType(l->Type)), done,
                     &stop)) {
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
    *stop = Fail(multierr::New((n == 0 ? "Called `" : "called `") + std::string(name) + "` with " +
                               std::to_string(n) + " arguments, only 1 supported."));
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

// The set operation `op` (reader, receiver elements, argument elements) as
// a handler.
template <class Op>
Outcome SetOperation(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref, std::string_view name,
                     std::string_view type_name, const Op& op) {
  if (NativeOf(bound) == nullptr) return Done(NullCarrying(bound->Type, bound));
  RawDataPtr holder;
  const ValueList* arg = nullptr;
  Outcome stop;
  if (!ListArgument(e, bound, chunk, ref, name, type_name, &holder, &arg, &stop)) return stop;
  ValueList out;
  WithKeys(ElementType(bound->Type), [&](auto r) { out = op(r, *SequenceOf(bound), *arg); });
  return Done(NewRawData(bound->Type, Value::List(std::move(out))));
}

// Receiver elements equal to no argument element.
struct Difference {
  template <class R>
  ValueList operator()(R, const ValueList& list, const ValueList& arg) const {
    KeyMap<R, bool> keys;
    for (const Value& a : arg) {
      if (auto k = R::Read(a)) keys.emplace(*k, true);
    }
    ValueList out;
    for (const Value& v : list) {
      auto k = R::Read(v);
      if (!k || !keys.contains(*k)) out.push_back(v);
    }
    return out;
  }
};

// Argument entries that no receiver element accounts for, one receiver
// element per entry, first entries first: of the entries of one key, the
// first as many as the receiver has elements of that key are accounted
// for, so a count per key is all it takes.
struct Unmatched {
  template <class R>
  ValueList operator()(R, const ValueList& list, const ValueList& arg) const {
    KeyMap<R, size_t> unmatched;  // key to the receiver elements not yet matched
    unmatched.reserve(arg.size());
    for (const Value& a : arg) {
      if (auto k = R::Read(a)) unmatched.try_emplace(*k, 0);
    }
    for (const Value& v : list) {
      auto k = R::Read(v);
      if (!k) continue;
      auto it = unmatched.find(*k);
      if (it != unmatched.end()) ++it->second;
    }
    ValueList out;
    for (const Value& a : arg) {
      auto k = R::Read(a);
      if (k) {
        size_t& n = unmatched.find(*k)->second;
        if (n > 0) {
          --n;
          continue;
        }
      }
      out.push_back(a);
    }
    return out;
  }
};

// Receiver entries equal to an argument entry, once per equal entry.
struct Matched {
  template <class R>
  ValueList operator()(R, const ValueList& list, const ValueList& arg) const {
    KeyMap<R, size_t> count;
    for (const Value& a : arg) {
      if (auto k = R::Read(a)) ++count[*k];
    }
    ValueList out;
    for (const Value& v : list) {
      auto k = R::Read(v);
      if (!k) continue;
      auto it = count.find(*k);
      if (it != count.end()) out.insert(out.end(), it->second, v);
    }
    return out;
  }
};

Outcome arrayDifferenceV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  return SetOperation(e, bound, chunk, ref, "difference", "difference", Difference{});
}

// "containsAll" reports its argument errors in the words of "containsNone".
Outcome arrayContainsAll(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  return SetOperation(e, bound, chunk, ref, "arrayContainsNone", "arrayNone", Unmatched{});
}

Outcome arrayContainsNone(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  return SetOperation(e, bound, chunk, ref, "arrayContainsNone", "arrayNone", Matched{});
}

}  // namespace

void registerArraySetOperations(TableBuilder& t) {
  Family a = t.Family(types::code::Array);
  a.Row(Name("duplicates"), DupesOf<true>);  // arrayDuplicatesV2
  a.Row(Name("unique"), DupesOf<false>);     // arrayUniqueV2
  a.Row(Name("fieldDuplicates"), arrayFieldDuplicatesV2);
  a.Row(Name("difference"), arrayDifferenceV2);
  a.Row(Name("containsAll"), arrayContainsAll);
  a.Row(Name("containsNone"), arrayContainsNone);
}

}  // namespace llx::builtins
