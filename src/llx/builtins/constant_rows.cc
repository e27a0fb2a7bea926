// The rows answered by a constant rule: the null family, and the pairs of a
// scalar with a type whose present values it never equals.
#include "llx/builtins/kit_calls.h"
#include "llx/builtins/kit_rows.h"
#include "llx/builtins/row_groups.h"

namespace llx::builtins {

void RegisterConstantRows(TableBuilder& t) {
  namespace code = types::code;
  // The bound value is always null here: "==" asks whether the argument is
  // null too (the empty literal resolves to no value), "!=" whether it is
  // present.
  Family null = t.Family(code::Nil);
  ConstRows(null, "==", {code::Nil, code::Empty}, chunkEqTrueV2);
  ConstRows(null, "==",
            {code::Bool, code::Int, code::Float, code::String, code::Regex, code::Time, code::Dict, code::Array,
             code::Map, code::Resource, code::Function},
            chunkEqFalseV2);
  ConstRows(null, "!=", {code::Nil}, chunkNeqFalseV2);
  ConstRows(null, "!=",
            {code::Bool, code::Int, code::Float, code::String, code::Regex, code::Time, code::Dict, code::Empty,
             code::Array, code::Map, code::Resource, code::Function},
            chunkNeqTrueV2);

  std::initializer_list<Rhs> never_a_bool = {code::Int,   code::Float, code::Regex,    code::Time,
                                             code::Array, code::Map,   code::Resource, code::Function};
  ConstRows(t.Family(code::Bool), "==", never_a_bool, chunkEqFalseV2);
  ConstRows(t.Family(code::Bool), "!=", never_a_bool, chunkNeqTrueV2);

  for (char family : {code::Int, code::Float, code::String}) {
    ConstRows(t.Family(family), "==", {code::Array}, chunkEqFalseV2);
    ConstRows(t.Family(family), "!=", {code::Array}, chunkNeqTrueV2);
  }

  ConstRows(t.Family(code::Regex), "==", {code::Bool, code::Array}, chunkEqFalseV2);
  ConstRows(t.Family(code::Regex), "!=", {code::Bool, code::Array}, chunkNeqTrueV2);
}

}  // namespace llx::builtins
