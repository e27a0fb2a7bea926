// The groups of rows of the builtin table, one function per group. table.cc
// calls each of them once, in this order, to build the process's table; a
// test may build a table of a few groups.
#pragma once

#include "llx/builtins/table.h"

namespace llx::builtins {

// Resource family: null and empty comparisons, the list builtins ("where",
// "$whereNot", "sample", "map", "length"), the block call "{}", the parsers.
void registerResourceRows(TableBuilder& t);
// Scalars.
void registerConstantRows(TableBuilder& t);        // null family; constant rows of bool, int, float, string, regex
void registerScalarEquality(TableBuilder& t);      // "==" and "!=" between scalars
void registerScalarOrdering(TableBuilder& t);      // "<", "<=", ">", ">="
void registerScalarArithmetic(TableBuilder& t);    // "+", "-", "*", "/"
void registerNumericInRange(TableBuilder& t);      // "inRange" of int, float, string
void registerLogicalOperators(TableBuilder& t);    // "&&" and "||" of the scalar families, arrays and maps
void registerStringMethods(TableBuilder& t);       // string methods, stringslice comparisons
void registerTimeMethods(TableBuilder& t);         // "seconds", ..., "inRange" of time
void registerIPBuiltins(TableBuilder& t);          // ip comparisons and accessors
void registerVersionBuiltins(TableBuilder& t);     // version comparisons, "epoch", "inRange"
// Lists and maps.
void registerArrayMembers(TableBuilder& t);         // "[]", "first", ..., "notIn"
void registerArrayBlockCalls(TableBuilder& t);      // "{}", "where", "map", "$all", ...
void registerArraySetOperations(TableBuilder& t);   // "duplicates", "unique", ...
void registerArrayOperators(TableBuilder& t);       // generic "==", "!=", "+", "-", bare "&&", "||"
void registerTypedListComparisons(TableBuilder& t); // list against list and against scalar
void registerMapMembers(TableBuilder& t);           // "[]", "length", "where", "keys", ...
void registerListMapLogic(TableBuilder& t);         // "&&" and "||" between lists and maps
// Dicts.
void registerDictMembers(TableBuilder& t);
void registerDictBlockCalls(TableBuilder& t);
void registerDictLogic(TableBuilder& t);
void registerDictEquality(TableBuilder& t);
void registerDictOrdering(TableBuilder& t);
void registerDictArithmetic(TableBuilder& t);

}  // namespace llx::builtins
