#include "llx/builtins/table.h"
#include "llx/builtins/row_groups.h"

namespace llx::builtins {

namespace {

std::unique_ptr<const BuiltinTable> Build() {
  TableBuilder t;
  // One line per group of rows (row_groups.h), in the order of that list.
  RegisterResourceRows(t);
  RegisterConstantRows(t);
  RegisterScalarEquality(t);
  RegisterScalarOrdering(t);
  RegisterScalarArithmetic(t);
  RegisterNumericInRange(t);
  RegisterLogicalOperators(t);
  RegisterStringMethods(t);
  RegisterTimeMethods(t);
  RegisterIPBuiltins(t);
  RegisterVersionBuiltins(t);
  RegisterArrayMembers(t);
  RegisterArrayBlockCalls(t);
  RegisterArraySetOperations(t);
  RegisterArrayOperators(t);
  RegisterTypedListComparisons(t);
  RegisterMapMembers(t);
  RegisterListMapLogic(t);
  RegisterDictMembers(t);
  RegisterDictBlockCalls(t);
  RegisterDictLogic(t);
  RegisterDictEquality(t);
  RegisterDictOrdering(t);
  RegisterDictArithmetic(t);
  std::unique_ptr<const BuiltinTable> table = t.Freeze();
  // Dict values holding text reach the string builtins: a string row
  // without dict twin is a mistake in this list, found before any query
  // runs.
  CheckBuiltinFunctionsV2(*table);
  return table;
}

}  // namespace

const BuiltinTable& BuiltinFunctionsV2() {
  static const BuiltinTable* table = Build().release();  // never destroyed: executors may run at exit
  return *table;
}

}  // namespace llx::builtins
