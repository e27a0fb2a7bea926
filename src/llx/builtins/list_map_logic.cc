// "&&" and "||" between lists and maps: both sides always computed, each
// collection true when it is not empty. A map against a bool answers by the
// constant rule instead: only two null sides make "&&" true and "||" false.
#include <string>

#include "llx/builtins/kit_calls.h"
#include "llx/builtins/kit_rows.h"
#include "llx/builtins/logic.h"
#include "llx/builtins/row_groups.h"

namespace llx::builtins {

void RegisterListMapLogic(TableBuilder& t) {
  namespace code = types::code;
  using logic::Cell;
  using logic::Kind;
  logic::Pair(t.Family(code::Array), std::string(1, code::Any), Kind::Array, Kind::Map, Cell::P);
  logic::Pair(t.Family(code::Map), "", Kind::Map, Kind::Array, Cell::P);
  logic::Pair(t.Family(code::Map), "", Kind::Map, Kind::Map, Cell::P);
  ConstRows(t.Family(code::Map), "&&", {code::Bool}, chunkEqFalseV2);
  ConstRows(t.Family(code::Map), "||", {code::Bool}, chunkNeqTrueV2);
}

}  // namespace llx::builtins
