// The generic list operators ("==", "!=", "+", "-") and the key compilers
// that send a typed pair of operands to its typed row.
#include <string>

#include "llx/builtins/collections.h"
#include "llx/builtins/key_groups.h"
#include "llx/builtins/kit_calls.h"
#include "llx/builtins/kit_rows.h"
#include "llx/builtins/row_groups.h"

namespace llx::builtins {

namespace {

// Two lists are equal element by element only when their element types are
// the same bytes.
BoolResult tArrayCmp(const RawDataPtr& bound, const RawDataPtr& arg) {
  const bool same = ElementType(TypeOf(bound)) == ElementType(TypeOf(arg));
  return cmpArrays(bound, arg,
                   [same](const Value& l, const Value& r) -> BoolResult { return same && NativeEqualWalked(l, r); });
}

// "+" (concatenation) and "-" (removal): an empty argument leaves the
// receiver itself. A concatenation beyond the execution's bound of values
// fails before it is built: `l + l` doubles with every step.
template <bool kConcat>
Outcome ListArithmetic(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  RawDataPtr a;
  Outcome stop;
  if (!ResolveInto(e, chunk, 0, ref, &a, &stop)) return stop;
  if (NativeOf(a) == nullptr) return Done(TypedNull(a->Type));
  const ValueList* list = SequenceOf(bound);
  if (list == nullptr) return Fail(multierr::New("cannot add arrays to null"));
  const ValueList* other = SequenceOf(a);
  if (other == nullptr) return Fail(NotAnArray(a->Type));
  if (other->empty()) return Done(bound);
  ValueList out;
  if constexpr (kConcat) {
    // Both lists' elements, under one list: known before anything is copied.
    const uint64_t nodes = uint64_t{bound->value.written_nodes()} + a->value.written_nodes() - 1;
    if (multierr::Error err = CheckNodes(e.bounds(), nodes)) return Fail(std::move(err));
    if (multierr::Error err = e.WillBuild(list->size() + other->size(), 0)) return Fail(std::move(err));
    out.reserve(list->size() + other->size());
    out.insert(out.end(), list->begin(), list->end());
    out.insert(out.end(), other->begin(), other->end());
  } else {
    out = Filtered<NativeKeys, false>(*list, *other);
  }
  return Done(NewRawData(bound->Type, Value::List(std::move(out))));
}

const BuiltinTable& TableOr(const BuiltinTable* table) { return table != nullptr ? *table : BuiltinFunctionsV2(); }

}  // namespace

KeyCompiler compileArrayOpArray(std::string op, const BuiltinTable* table) {
  return
      [op = std::move(op), table](const types::Type& left, const types::Type& right) -> multierr::Result<std::string> {
        auto unknown = [&] {
          return multierr::New("don't know how to compile " + left.SafeLabel() + " " + op + " " + right.SafeLabel());
        };
        if (right.NotSet() || !left.IsArray()) return unknown();
        std::string candidate = ElementType(left).bytes() + op + right.bytes();
        if (TableOr(table).Find(types::code::Array, candidate) != nullptr) return candidate;
        if (right.IsArray()) return op;
        if (right == types::Nil()) return Op(op, types::code::Nil);
        return unknown();
      };
}

KeyCompiler compileLogicalArrayOp(char family, std::string op, const BuiltinTable* table) {
  return [family, op = std::move(op), table](const types::Type& left,
                                             const types::Type& right) -> multierr::Result<std::string> {
    auto unknown = [&] {
      return multierr::New("cannot find operation for " + left.SafeLabel() + " " + op + " " + right.SafeLabel());
    };
    if (right.NotSet()) return unknown();
    std::string candidate = Elem(types::code::Any, op, right.bytes()[0]);
    if (TableOr(table).Find(family, candidate) != nullptr) return candidate;
    return unknown();
  };
}

void RegisterArrayOperators(TableBuilder& t) {
  namespace code = types::code;
  Family a = t.Family(code::Array);
  a.Compiled(Name("=="), compileArrayOpArray("=="), RawBoolOp(tArrayCmp), "==");     // tarrayCmpTarrayV2
  a.Compiled(Name("!="), compileArrayOpArray("!="), RawBoolNotOp(tArrayCmp), "!=");  // tarrayNotTarrayV2
  a.Compiled(Name("+"), compileArrayOpArray("+"), ListArithmetic<true>, "+");        // tarrayConcatTarrayV2
  a.Compiled(Name("-"), compileArrayOpArray("-"), ListArithmetic<false>, "-");       // tarrayDeleteTarrayV2
  a.Compiled(Name("&&"), compileLogicalArrayOp(code::Array, "&&"), nullptr);
  a.Compiled(Name("||"), compileLogicalArrayOp(code::Array, "||"), nullptr);
}

}  // namespace llx::builtins
