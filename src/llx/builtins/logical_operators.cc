// "&&" and "||" of the scalar families, of lists against scalars and lists,
// and of maps against scalars and times: one matrix, one cell per left
// family and right-hand kind, each cell two rows (see logic.h for S, P, T
// and K).
#include <string>
#include <string_view>

#include "llx/builtins/logic.h"
#include "llx/builtins/row_groups.h"

namespace llx::builtins {

void RegisterLogicalOperators(TableBuilder& t) {
  namespace code = types::code;
  using logic::Kind;
  // Right-hand kinds, in the order of each line's cells; '-' is a cell
  // whose rows live with the list, map and dict logic, or that has none.
  constexpr Kind kRight[] = {Kind::Bool,  Kind::Int,  Kind::Float, Kind::String,
                             Kind::Regex, Kind::Time, Kind::Array, Kind::Map};
  struct Line {
    char family;
    Kind left;
    std::string_view cells;  // bool int float string regex time list map
  };
  constexpr Line kMatrix[] = {
      {code::Bool, Kind::Bool, "SSSSSTSP"},   {code::Int, Kind::Int, "SSPPPTPP"},
      {code::Float, Kind::Float, "SPSPPTPP"}, {code::String, Kind::String, "SPPSSTPP"},
      {code::Regex, Kind::Regex, "SPPSSTPP"}, {code::Time, Kind::Time, "TTTTTKTT"},
      {code::Array, Kind::Array, "SPPPP-S-"}, {code::Map, Kind::Map, "-PPPPT--"},
  };
  for (const Line& line : kMatrix) {
    // The array family's key compiler puts the element type any first, so
    // that one row serves lists of every element type.
    const std::string prefix = line.family == code::Array ? std::string(1, code::Any) : std::string();
    for (size_t i = 0; i < line.cells.size(); ++i) {
      if (line.cells[i] == '-') continue;
      logic::Pair(t.Family(line.family), prefix, line.left, kRight[i], static_cast<logic::Cell>(line.cells[i]));
    }
  }
}

}  // namespace llx::builtins
