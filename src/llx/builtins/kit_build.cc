/*
 * Refuses a value whose written-out node count exceeds the bound before walking or flattening it.
 */
#include "llx/builtins/kit_build.h"

#include "llx/builtins/collections.h"

namespace llx::builtins {

multierr::Error WalkWritten(Executor& e, const Value& v) {
  if (multierr::Error err = CheckNodes(e.bounds(), v.written_nodes())) return err;
  meter::Walked(v.written_nodes());
  return {};
}

multierr::Result<ValueList> Flattened(Executor& e, const Value& v) {
  if (multierr::Error err = CheckNodes(e.bounds(), v.written_nodes())) return err;
  // Measured only after the node check passes; the same size serves the build request and flatten.
  const size_t size = FlatSize(v);
  if (multierr::Error err = e.WillBuild(size, 0)) return err;
  return flatten(v, size);
}

}  // namespace llx::builtins
