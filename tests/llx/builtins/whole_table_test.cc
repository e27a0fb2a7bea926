// The process's table as a whole: its families and their sizes, the shapes
// of the keys, labels, declared result types and handlers, and the start-up
// check that every string key has its dict twin.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "llx/builtins/table.h"

namespace llx::builtins {
namespace {

namespace code = types::code;

// How a key is built, within its family.
enum class Shape {
  OpType,         // operator + one-byte right-hand type
  OpArrayOf,      // operator + array-of type
  Name,           // a name alone
  BareOp,         // an operator alone (the array family's generic rows)
  AnyOp,          // any + operator + right-hand type (array)
  ElemOpType,     // element type + operator + one-byte type (array)
  ElemOpArrayOf,  // element type + operator + array-of type (array)
  Prefixed,       // the resource type byte + a name
};

bool IsTypeByte(char c) { return static_cast<unsigned char>(c) < 0x20; }

// The operator at the start of `s` and the rest, or false. "contains" with
// a right-hand type is an operator as far as keys go.
bool SplitOperator(std::string_view s, std::string* op, std::string_view* rest) {
  for (std::string_view o : {"contains", "==", "!=", "<=", ">=", "&&", "||", "<", ">", "+", "-", "*", "/"}) {
    if (s.substr(0, o.size()) == o) {
      *op = std::string(o);
      *rest = s.substr(o.size());
      return true;
    }
  }
  return false;
}

// The shape of `key` and its operator (empty for names).
Shape ShapeOf(char family, std::string_view key, std::string* op) {
  op->clear();
  std::string_view rest;
  if (family == code::Resource && !key.empty() && key[0] == code::Resource) return Shape::Prefixed;
  bool array = family == code::Array;
  if (array && !key.empty() && IsTypeByte(key[0])) {
    bool any = key[0] == code::Any;
    if (!SplitOperator(key.substr(1), op, &rest)) return Shape::Name;
    if (any) return Shape::AnyOp;
    return rest.size() == 2 && rest[0] == code::Array ? Shape::ElemOpArrayOf : Shape::ElemOpType;
  }
  if (!SplitOperator(key, op, &rest)) return Shape::Name;
  if (rest.empty()) return Shape::BareOp;
  if (rest.size() == 1 && IsTypeByte(rest[0])) return Shape::OpType;
  if (rest.size() == 2 && rest[0] == code::Array && IsTypeByte(rest[1])) return Shape::OpArrayOf;
  op->clear();
  return Shape::Name;
}

// The declared result type of a row: the arithmetic of ints, floats and
// times with numbers, dicts and times.
types::Type Declared(char family, std::string_view op, std::string_view rest) {
  if (rest.size() != 1) return {};
  char rhs = rest[0];
  bool arithmetic = op == "+" || op == "-" || op == "*" || op == "/";
  bool number = rhs == code::Int || rhs == code::Float || rhs == code::Dict;
  if (family == code::Int || family == code::Float) {
    if (op == "*" && rhs == code::Time) return types::Time();
    if (!arithmetic || !number) return {};
    return family == code::Int && rhs == code::Int ? types::Int() : types::Float();
  }
  if (family == code::Time && op == "*" && number) return types::Time();
  return {};
}

TEST(WholeTable, FamiliesShapesLabelsTypesAndHandlers) {
  const BuiltinTable& table = BuiltinFunctionsV2();
  using Shapes = std::map<Shape, size_t>;
  struct Family {
    std::string name;
    size_t rows;
    Shapes shapes;
    std::set<std::string> labelled_names;
  };
  const std::map<char, Family> want = {
      {code::Nil, {"null", 26, {{Shape::OpType, 26}}, {}}},
      {code::Bool, {"bool", 48, {{Shape::OpType, 44}, {Shape::OpArrayOf, 4}}, {}}},
      {code::Int, {"int", 70, {{Shape::OpType, 63}, {Shape::OpArrayOf, 6}, {Shape::Name, 1}}, {"inRange"}}},
      {code::Float, {"float", 70, {{Shape::OpType, 63}, {Shape::OpArrayOf, 6}, {Shape::Name, 1}}, {"inRange"}}},
      {code::String,
       {"string",
        88,
        {{Shape::OpType, 65}, {Shape::OpArrayOf, 12}, {Shape::Name, 11}},
        {"camelcase", "downcase", "find", "in", "inRange", "length", "lines", "notIn", "split", "trim", "upcase"}}},
      {code::Regex, {"regex", 44, {{Shape::OpType, 36}, {Shape::OpArrayOf, 8}}, {}}},
      {code::Time,
       {"time",
        39,
        {{Shape::OpType, 33}, {Shape::Name, 6}},
        {"days", "hours", "inRange", "minutes", "seconds", "unix"}}},
      {code::Dict,
       {"dict",
        119,
        {{Shape::OpType, 74}, {Shape::OpArrayOf, 14}, {Shape::Name, 31}},
        {"camelcase", "downcase", "find", "in", "keys", "lines", "notIn", "recurse", "sample", "split", "trim",
         "upcase", "values", "where"}}},
      {code::Version, {"version", 18, {{Shape::OpType, 16}, {Shape::Name, 2}}, {"inRange"}}},
      {code::IP, {"ip", 15, {{Shape::OpType, 6}, {Shape::Name, 9}}, {}}},
      {code::Array,
       {"array",
        92,
        {{Shape::Name, 26},
         {Shape::BareOp, 6},
         {Shape::OpType, 4},
         {Shape::AnyOp, 14},
         {Shape::ElemOpType, 32},
         {Shape::ElemOpArrayOf, 10}},
        {}}},
      {code::Map, {"map", 34, {{Shape::OpType, 22}, {Shape::Name, 12}}, {"keys", "values"}}},
      {code::Resource, {"resource", 12, {{Shape::OpType, 4}, {Shape::Name, 6}, {Shape::Prefixed, 2}}, {}}},
      {code::StringSlice, {"stringslice", 3, {{Shape::OpType, 2}, {Shape::OpArrayOf, 1}}, {}}},
  };

  size_t total = 0;
  size_t declared = 0;
  for (int b = 0; b < 256; ++b) {
    const char family = static_cast<char>(b);
    const FamilyRows* rows = table.Family(family);
    auto it = want.find(family);
    if (it == want.end()) {
      EXPECT_EQ(rows, nullptr) << "a family of byte " << b;
      continue;
    }
    const Family& w = it->second;
    ASSERT_NE(rows, nullptr) << w.name;
    EXPECT_EQ(rows->size(), w.rows) << w.name;
    total += rows->size();
    Shapes shapes;
    for (const auto& [key, row] : *rows) {
      std::string op;
      Shape shape = ShapeOf(family, key, &op);
      ++shapes[shape];
      std::string what = w.name + " " + key;
      // Labels: the operator, or for names as each group says; none on
      // the null and empty tests of lists and maps and on the bare "&&"
      // and "||" of lists.
      bool null_or_empty = shape == Shape::OpType && (family == code::Array || family == code::Map) &&
                           (key.back() == code::Nil || key.back() == code::Empty);
      bool bare_logic = shape == Shape::BareOp && (op == "&&" || op == "||");
      if (shape == Shape::Name || shape == Shape::Prefixed) {
        EXPECT_EQ(row.Label, w.labelled_names.contains(key) ? key : "") << what;
      } else {
        EXPECT_EQ(row.Label, null_or_empty || bare_logic ? "" : op) << what;
      }
      // Declared result types.
      std::string_view rest = shape == Shape::OpType ? std::string_view(key).substr(op.size()) : std::string_view();
      types::Type typ = Declared(family, op, rest);
      EXPECT_EQ(row.Typ.bytes(), typ.bytes()) << what;
      declared += !row.Typ.NotSet();
      // Handlers everywhere but on the bare logic rows; key compilers on
      // the bare operators only.
      EXPECT_EQ(static_cast<bool>(row.f), !bare_logic) << what;
      EXPECT_EQ(static_cast<bool>(row.Compiler), shape == Shape::BareOp) << what;
    }
    EXPECT_EQ(shapes, w.shapes) << w.name;
  }
  EXPECT_EQ(total, 678u);
  EXPECT_EQ(table.Count(), 678u);
  EXPECT_EQ(declared, 29u);
}

TEST(WholeTable, EveryStringKeyHasItsDictTwin) {
  std::vector<std::string> lines = validateBuiltinFunctionsV2(BuiltinFunctionsV2());
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  EXPECT_TRUE(lines.empty()) << all;
}

// The process's table with one row left out.
std::unique_ptr<const BuiltinTable> Without(char family, std::string_view left_out) {
  TableBuilder t;
  const BuiltinTable& table = BuiltinFunctionsV2();
  for (int b = 0; b < 256; ++b) {
    const FamilyRows* rows = table.Family(static_cast<char>(b));
    if (rows == nullptr) continue;
    auto f = t.Family(static_cast<char>(b));
    for (const auto& [key, row] : *rows) {
      if (static_cast<char>(b) == family && key == left_out) continue;
      if (row.Compiler) {
        f.Compiled(key, row.Compiler, row.f, row.Label);
      } else {
        f.Row(key, row.f, row.Label, row.Typ);
      }
    }
  }
  return t.Freeze();
}

TEST(WholeTableDeathTest, AStringKeyWithoutDictTwinAbortsTheCheck) {
  auto table = Without(code::Dict, "trim");
  EXPECT_EQ(table->Count(), 677u);
  EXPECT_EQ(validateBuiltinFunctionsV2(*table),
            std::vector<std::string>{"dict> missing dict counterpart of string function \"trim\""});
  EXPECT_DEATH(CheckBuiltinFunctionsV2(*table),
               "Missing functions:.*dict> missing dict counterpart of string function \"trim\".*"
               "missing functions must be added");
  // A row of the dict family alone is no string key's twin.
  EXPECT_TRUE(validateBuiltinFunctionsV2(*Without(code::Dict, "keys")).empty());
}

}  // namespace
}  // namespace llx::builtins
