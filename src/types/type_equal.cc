/*
 * Builds the abort message for an equality row from the label of its code byte.
 */
#include "types/type_equal.h"

#include "utils/multierr/abort.h"

namespace types::detail {

void WrongNativeKind(char code) {
  multierr::Panic("equality of " + Type::FromByte(code).Label() + " called with a value that is not a " +
                  Type::FromByte(code).Label());
}

}  // namespace types::detail
