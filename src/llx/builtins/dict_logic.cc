// "&&" and "||" with a dict on either side. They never short-circuit: the
// argument is resolved first, whatever the bound value is, and the null rule
// of BoolOp decides before any payload is judged. A dict counts by its
// payload (logic::DictTruth), the other side by the operators' own truth.
#include "llx/builtins/logic.h"
#include "llx/builtins/row_groups.h"

namespace llx::builtins {

void RegisterDictLogic(TableBuilder& t) {
  namespace code = types::code;
  using logic::Cell;
  using logic::Kind;
  for (Kind right : {Kind::Bool, Kind::Int, Kind::Float, Kind::String, Kind::Regex, Kind::Time, Kind::Dict, Kind::Array,
                     Kind::Map}) {
    logic::Pair(t.Family(code::Dict), "", Kind::Dict, right, Cell::P);
  }
  struct Left {
    char family;
    Kind kind;
  };
  for (Left left : {Left{code::Bool, Kind::Bool}, Left{code::Int, Kind::Int}, Left{code::Float, Kind::Float},
                    Left{code::String, Kind::String}, Left{code::Regex, Kind::Regex}, Left{code::Time, Kind::Time},
                    Left{code::Map, Kind::Map}}) {
    logic::Pair(t.Family(left.family), "", left.kind, Kind::Dict, Cell::P);
  }
}

}  // namespace llx::builtins
