#include "utils/syncx/map.h"

#include <memory>
#include <string>

namespace syncx {

// Compiled once here so that every member of the template is checked with
// the project's warnings, whoever instantiates it.
template class Map<std::string>;
template class Map<std::shared_ptr<const void>>;

}  // namespace syncx
