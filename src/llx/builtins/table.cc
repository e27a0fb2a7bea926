#include "llx/builtins/row_groups.h"
#include "llx/builtins/table.h"

namespace llx::builtins {

namespace {

std::unique_ptr<const BuiltinTable> Build() {
  TableBuilder t;
  // One line per group of rows (row_groups.h), in the order of that list.
  registerResourceRows(t);
  registerConstantRows(t);
  registerScalarEquality(t);
  registerScalarOrdering(t);
  registerScalarArithmetic(t);
  registerNumericInRange(t);
  registerLogicalOperators(t);
  registerStringMethods(t);
  registerTimeMethods(t);
  registerIPBuiltins(t);
  registerVersionBuiltins(t);
  registerArrayMembers(t);
  registerArrayBlockCalls(t);
  registerArraySetOperations(t);
  registerArrayOperators(t);
  registerTypedListComparisons(t);
  registerMapMembers(t);
  registerListMapLogic(t);
  registerDictMembers(t);
  registerDictBlockCalls(t);
  registerDictLogic(t);
  registerDictEquality(t);
  registerDictOrdering(t);
  registerDictArithmetic(t);
  std::unique_ptr<const BuiltinTable> table = t.Freeze();
  // Dict values holding text reach the string builtins: a string row
  // without dict twin is a mistake in this list, found before any query
  // runs.
  checkBuiltinFunctionsV2(*table);
  return table;
}

}  // namespace

const BuiltinTable& BuiltinFunctionsV2() {
  static const BuiltinTable* table = Build().release();  // never destroyed: executors may run at exit
  return *table;
}

}  // namespace llx::builtins
