// The groups of rows of the builtin table, one function per group. table.cc
// calls each of them once, in this order, to build the process's table; a
// test may build a table of a few groups.
#pragma once

#include "llx/builtins/table.h"

namespace llx::builtins {

// Resource family: null and empty comparisons, the list builtins ("where",
// "$whereNot", "sample", "map", "length"), the block call "{}", the parsers.
void RegisterResourceRows(TableBuilder& t);
// Scalars.
void RegisterConstantRows(TableBuilder& t);      // null family; constant rows of bool, int, float, string, regex
void RegisterScalarEquality(TableBuilder& t);    // "==" and "!=" between scalars
void RegisterScalarOrdering(TableBuilder& t);    // "<", "<=", ">", ">="
void RegisterScalarArithmetic(TableBuilder& t);  // "+", "-", "*", "/"
void RegisterNumericInRange(TableBuilder& t);    // "inRange" of int, float, string
void RegisterLogicalOperators(TableBuilder& t);  // "&&" and "||" of the scalar families, arrays and maps
void RegisterStringMethods(TableBuilder& t);     // string methods, stringslice comparisons
void RegisterTimeMethods(TableBuilder& t);       // "seconds", ..., "inRange" of time
void RegisterIPBuiltins(TableBuilder& t);        // ip comparisons and accessors
void RegisterVersionBuiltins(TableBuilder& t);   // version comparisons, "epoch", "inRange"
// Lists and maps.
void RegisterArrayMembers(TableBuilder& t);          // "[]", "first", ..., "notIn"
void RegisterArrayBlockCalls(TableBuilder& t);       // "{}", "where", "map", "$all", ...
void RegisterArraySetOperations(TableBuilder& t);    // "duplicates", "unique", ...
void RegisterArrayOperators(TableBuilder& t);        // generic "==", "!=", "+", "-", bare "&&", "||"
void RegisterTypedListComparisons(TableBuilder& t);  // list against list and against scalar
void RegisterMapMembers(TableBuilder& t);            // "[]", "length", "where", "keys", ...
void RegisterListMapLogic(TableBuilder& t);          // "&&" and "||" between lists and maps
// Dicts.
void RegisterDictMembers(TableBuilder& t);
void RegisterDictBlockCalls(TableBuilder& t);
void RegisterDictLogic(TableBuilder& t);
void RegisterDictEquality(TableBuilder& t);
void RegisterDictOrdering(TableBuilder& t);
void RegisterDictArithmetic(TableBuilder& t);

}  // namespace llx::builtins
