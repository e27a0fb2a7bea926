// The input format of the executor fuzz target, shared by the harness and
// the seed writer: a small bytecode that builds compiled code chunk by
// chunk through the real AddChunk (so checksums are the compiler's and most
// inputs make code that an executor accepts), plus how the harness's
// runtime answers.
//
//   input   := 0xFF codev2-bytes          raw CodeV2 message, run as it is
//            | config op*
//   config  := one byte: bits 0-1 how fields are delivered (Delivery),
//              bit 2 every resource's first creation is "not ready",
//              bit 3 blocks without callback points are left so,
//              bits 4-7 vary the delivered values.
//   op      := one byte: bits 0-4 the opcode (% kOpCount), bit 7 "force":
//              a chunk whose checksum cannot be computed is appended all the
//              same with a made-up checksum (forward and self refs, refs
//              into nothing).
//
// Every read past the end of the input gives 0 bytes, so any byte string is
// an input. Names of global functions, builtin rows and schema fields are
// picked by index from sorted lists the harness builds from the real
// tables, so the byte values mean the same on every build of one source.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "llx/builtins/globals.h"
#include "llx/builtins/table.h"
#include "types/types.h"

namespace fuzz::executor {

inline constexpr uint8_t kRawMarker = 0xFF;

// Bits of the config byte.
inline constexpr uint8_t kDeliveryMask = 0x03;
inline constexpr uint8_t kFirstCreationNotReady = 0x04;
inline constexpr uint8_t kKeepEmptyBlocks = 0x08;

// How WatchAndUpdate delivers a field (config & kDeliveryMask).
inline constexpr uint8_t kSync = 0;           // before it returns
inline constexpr uint8_t kLater = 1;          // after the run returns, from the same thread
inline constexpr uint8_t kSyncThenLater = 2;  // both: a value, then a replacement
inline constexpr uint8_t kMixed = 3;          // by field: sync, later, an error, or "not ready"

inline constexpr uint8_t kForce = 0x80;

// Opcodes and their operands.
enum Op : uint8_t {
  kBlock = 0,        // flags: bit 0 single value. Adds a block; it becomes current.
  kSelect = 1,       // n: block n % blocks becomes current.
  kLiteral = 2,      // literal. A PRIMITIVE chunk.
  kRefChunk = 3,     // pick. A PRIMITIVE chunk naming another chunk.
  kGlobal = 4,       // name, type, argc, arg*. A call without binding.
  kCall = 5,         // pick, key(2 bytes), type, argc, arg*. A call on a bound value.
  kField = 6,        // pick, field. A resource field read.
  kProperty = 7,     // prop, type. A PROPERTY chunk.
  kPlaceholder = 8,  // type. The current block's next parameter.
  kEntrypoint = 9,   // pick.
  kDatapoint = 10,   // pick.
  kParameters = 11,  // 4 bytes, little-endian: the current block's Parameters.
  kRawChunk = 12,    // call, id part, type part, binding(8 bytes), argc, arg*; always forced.
  kOpCount = 13,
};

// pick: one byte; bit 7 clear: a chunk of the current block (by index, from
// the newest), set: any chunk of the code. Ref 0 when there is none.
inline constexpr uint8_t kPickAny = 0x80;

// Argument kinds (first byte % kArgCount).
enum Arg : uint8_t {
  kArgLiteral = 0,   // literal
  kArgLocalRef = 1,  // n: a chunk of the current block
  kArgAnyRef = 2,    // n: any chunk
  kArgBlock = 3,     // n: the block (n % (blocks + 1)) + 1 as a block argument
  kArgList = 4,      // argc, arg*: an argument list (an array of any)
  kArgKey = 5,       // n: one of the resource argument names, as a string
  kArgRaw = 6,       // type part, value part
  kArgUnset = 7,
  kArgCount = 8,
};

// Literal kinds (first byte % kLitCount).
enum Lit : uint8_t {
  kLitBool = 0,    // b
  kLitInt = 1,     // b: < 0xF0 small (b - 100), else 8 bytes LE
  kLitFloat = 2,   // b: < 0xF0 one of a few values, else 8 bytes LE
  kLitString = 3,  // part
  kLitRegex = 4,   // part
  kLitTime = 5,    // 12 bytes
  kLitNil = 6,
  kLitEmpty = 7,
  kLitDict = 8,         // literal: the dict holding it
  kLitScore = 9,        // part
  kLitVersion = 10,     // part
  kLitIP = 11,          // b: bit 0 v6, bit 1 prefix; address bytes; prefix byte
  kLitArray = 12,       // type, n, literal*
  kLitMap = 13,         // type, n, (part literal)*
  kLitRange = 14,       // part
  kLitIntList = 15,     // n: [0 .. n % 6)
  kLitStringList = 16,  // n: ["a", "b" ...] of n % 6
  kLitRefList = 17,     // n, pick*: an array of refs
  kLitCount = 18,
};

// Types (byte % kTypeCount; kTypeRaw reads a part, the others are
// TypeTable()'s rows).
inline constexpr uint8_t kTypeRaw = 0;

inline const std::vector<types::Type>& TypeTable() {
  static const std::vector<types::Type> table = {types::Type(),  // kTypeRaw
                                                 types::Any(),
                                                 types::Bool(),
                                                 types::Int(),
                                                 types::Float(),
                                                 types::String(),
                                                 types::Regex(),
                                                 types::Time(),
                                                 types::Dict(),
                                                 types::Score(),
                                                 types::Block(),
                                                 types::Version(),
                                                 types::IP(),
                                                 types::Array(types::Int()),
                                                 types::Array(types::String()),
                                                 types::Array(types::Dict()),
                                                 types::Map(types::String(), types::String()),
                                                 types::Map(types::String(), types::Int()),
                                                 types::Resource("r"),
                                                 types::Array(types::Resource("r")),
                                                 types::Resource("rs"),
                                                 types::Type(std::string("\x1c\x00", 2)),
                                                 types::Unset(),
                                                 types::Nil(),
                                                 types::Empty(),
                                                 types::StringSlice(),
                                                 types::Range(),
                                                 types::Array(types::Array(types::Int())),
                                                 types::Map(types::Int(), types::String()),
                                                 types::Array(types::Bool()),
                                                 types::Array(types::Float()),
                                                 types::Ref()};
  return table;
}

// The names a byte picks, from the real tables, sorted.
struct Names {
  std::vector<std::string> globals;                    // the global functions, then resource names
  std::vector<std::string> all_keys;                   // every row's key
  std::map<char, std::vector<std::string>> by_family;  // the keys of each family
};

inline const Names& TableNames() {
  static const Names names = [] {
    Names n;
    for (const auto& [name, handler] : llx::builtins::GlobalFunctionsV2()) n.globals.push_back(name);
    // Names that are no global function create resources.
    n.globals.push_back("r");
    n.globals.push_back("rs");
    n.globals.push_back("nosuch");
    std::set<std::string> all;
    llx::builtins::BuiltinFunctionsV2().ForEachRow(
        [&](char family, const std::string& key, const llx::builtins::chunkHandlerV2&) {
          n.by_family[family].push_back(key);
          all.insert(key);
        });
    for (auto& [family, keys] : n.by_family) std::sort(keys.begin(), keys.end());
    n.all_keys.assign(all.begin(), all.end());
    return n;
  }();
  return names;
}

// The schema's fields (the last is none of them) and the names of
// resource arguments.
inline const std::vector<std::string>& FieldNames() {
  static const std::vector<std::string> fields = {"name",  "size", "list",   "items", "tags",
                                                  "child", "data", "parent", "when",  "none"};
  return fields;
}
inline const std::vector<std::string>& ArgKeys() {
  static const std::vector<std::string> keys = {"name", "id", "path", "list", ""};
  return keys;
}

}  // namespace fuzz::executor
