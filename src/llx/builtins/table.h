// The builtin dispatch table: family (the first type byte of the bound
// value) to function id to row.
//
// A key is a byte string of text and type bytes: the operator or name, then
// the right-hand type ("==" + 0x05 is int "==" int); in the array family an
// element type byte may come first (0x05 "==" 0x19 0x05), and two resource
// rows are prefixed with the resource byte. The key builders below spell
// these shapes, so that a row reads like its line in a table:
//
//   r.Row(Op("==", types::code::Nil), bindingEqNil, "==");
//   r.Row(Name("length"), resourceLengthV2);
//   r.Row(Prefixed(types::code::Resource, "parse.date"), resourceDateV2);
//   r.Row(Op("+", types::code::Int), intPlusInt, "+", types::Int());
//
// Each group of rows has one `registerXxx(TableBuilder&)` (row_groups.h),
// called from the one list in table.cc. The table is built once on first
// use, frozen, and read without locks by every executor.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "llx/builtins/executor.h"
#include "types/types.h"
#include "utils/multierr/error.h"

namespace llx::builtins {

// A row's handler: (executor, bound value, chunk, the chunk's ref).
using Handler = std::function<Outcome(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref)>;
// A key compiler of a generic array operator: (left type, right type) to the
// function id the query compiler emits.
using KeyCompiler = std::function<multierr::Result<std::string>(const types::Type& left, const types::Type& right)>;

// One row. Nothing in this process reads Label or Typ or calls Compiler:
// they are for the query compiler.
struct chunkHandlerV2 {
  KeyCompiler Compiler;
  Handler f;
  std::string Label;
  types::Type Typ;
};

// ---- keys --------------------------------------------------------------------

// The name alone: "length", "{}", "$whereNot".
inline std::string Name(std::string_view name) { return std::string(name); }
// Operator or name followed by a one-byte right-hand type (or a bare kind
// byte: array, map, resource, function).
inline std::string Op(std::string_view op, char rhs) {
  std::string k(op);
  k.push_back(rhs);
  return k;
}
// Operator or name followed by a whole right-hand type ([]int is 0x19 0x05).
inline std::string Op(std::string_view op, const types::Type& rhs) { return std::string(op) + rhs.bytes(); }
// Array family: element type byte, operator, right-hand type.
inline std::string Elem(char element, std::string_view op, char rhs) { return std::string(1, element) + Op(op, rhs); }
inline std::string Elem(char element, std::string_view op, const types::Type& rhs) {
  return std::string(1, element) + Op(op, rhs);
}
// A name prefixed with a type byte (the resource family's parsers).
inline std::string Prefixed(char prefix, std::string_view name) { return std::string(1, prefix) + std::string(name); }

// ---- the table ---------------------------------------------------------------

struct KeyHash {
  using is_transparent = void;
  // FNV-1a, inline: keys are a few bytes long and every call on a value
  // hashes one, where the library's out-of-line hash costs more than the
  // bytes it reads.
  size_t operator()(std::string_view s) const noexcept {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return static_cast<size_t>(h);
  }
};
// Function id to row.
using FamilyRows = std::unordered_map<std::string, chunkHandlerV2, KeyHash, std::equal_to<>>;

class BuiltinTable {
 public:
  // The family of a first type byte, or null when there is none.
  const FamilyRows* Family(char family) const { return families_[static_cast<unsigned char>(family)].get(); }
  // The row, or null.
  const chunkHandlerV2* Find(char family, std::string_view id) const;
  // Number of rows in one family, and in all.
  size_t Count(char family) const;
  size_t Count() const;
  // Calls f(family, key, row) for every row, families in byte order.
  template <class F>
  void ForEachRow(F&& f) const {
    for (size_t b = 0; b < families_.size(); ++b) {
      if (!families_[b]) continue;
      for (const auto& [key, row] : *families_[b]) f(static_cast<char>(b), key, row);
    }
  }

 private:
  friend class TableBuilder;
  // The frozen table's lookup: every call on a value finds its row here, so
  // a family's rows are also kept in an open-addressed array of a power of
  // two slots (at most half full), probed linearly, which needs neither the
  // map's division nor its chain of nodes. Empty while the table is built.
  struct Slot {
    uint64_t hash = 0;
    const std::string* key = nullptr;
    const chunkHandlerV2* row = nullptr;  // null: an empty slot
  };
  void BuildIndex();

  std::array<std::unique_ptr<FamilyRows>, 256> families_;
  std::array<std::vector<Slot>, 256> index_;
};

// Collects rows; a key that comes twice in one family is a mistake in the
// table's source and aborts.
class TableBuilder {
 public:
  class FamilyBuilder {
   public:
    // A row with a handler, label and declared result type (both optional).
    FamilyBuilder& Row(std::string key, Handler f, std::string label = {}, types::Type typ = {});
    // A generic row with a key compiler (array family); `f` may be empty.
    FamilyBuilder& Compiled(std::string key, KeyCompiler compiler, Handler f, std::string label = {});

   private:
    friend class TableBuilder;
    FamilyBuilder(FamilyRows* rows, char family) : rows_(rows), family_(family) {}
    FamilyBuilder& Add(std::string key, chunkHandlerV2 row);
    FamilyRows* rows_;
    char family_;
  };

  // Rows of the family of type byte `family` (types::code::Int, ...).
  FamilyBuilder Family(char family);
  // Whether a family already has a row under `key` (key compilers look up
  // rows of their own family while the table is being built).
  bool Has(char family, std::string_view key) const;
  // The finished table; the builder is empty afterwards.
  std::unique_ptr<const BuiltinTable> Freeze();

 private:
  std::unique_ptr<BuiltinTable> table_ = std::make_unique<BuiltinTable>();
};

// The process's table, built on first use from every registerXxx in
// table.cc.
const BuiltinTable& BuiltinFunctionsV2();

// The row for a call of `id` on a value of `type`, or the errors
// "cannot find functions for type '<label>' (called '<id>')" and
// "cannot find function '<id>' for type '<label>'". `table` defaults to the
// process's table.
multierr::Result<chunkHandlerV2> BuiltinFunctionV2(const types::Type& type, std::string_view id,
                                                   const BuiltinTable* table = nullptr);

// Calls the function the chunk names on a bound value: a field of the bound
// resource's schema first, then the table's row for the value's family and
// the chunk's id, then (for resources) a field read through the runtime.
// Stores the row's result or its error for `ref`, and returns the row's
// outcome. A dispatch error fails the call. The second form reads `table`
// in place of the process's table.
Outcome runBoundFunction(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome runBoundFunction(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref,
                         const BuiltinTable& table);

// The start-up check of a table: every key of the string family must also
// be a key of the dict family, since dict values holding text reach the
// same builtins. One line "dict> missing dict counterpart of string
// function \"<key>\"" per string key without dict twin, in key order.
std::vector<std::string> validateBuiltinFunctionsV2(const BuiltinTable& table);
// Runs the check; when it finds anything, logs "Missing functions:" and the
// lines (standard error) and aborts with "missing functions must be added".
void CheckBuiltinFunctionsV2(const BuiltinTable& table);

}  // namespace llx::builtins
