#include "utils/sortx/sortx.h"

namespace sortx {

void SortBytes(std::vector<std::string>& texts) {
  // std::string compares through char_traits<char>, which orders bytes as
  // unsigned values, so "\xff" sorts after "a" whatever the sign of char.
  std::sort(texts.begin(), texts.end());
}

}  // namespace sortx
