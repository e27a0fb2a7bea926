// The code model: refs and the operations on compiled code (CodeV2, its
// blocks and chunks), type derivation of chunks, and the legacy flat form
// CodeV1.
//
// A ref names one chunk of one block: the block number (from 1) in the high
// 32 bits, the chunk number (from 1) in the low 32 bits. A block's own ref
// has chunk number 0; ref 0 means no ref. Refs are compared as unsigned
// 64-bit numbers. In CodeV1 a ref is a 1-based index into its Code list.
//
// Compiled code arrives from a host and is never trusted: refs that name no
// block or chunk give none (a null pointer, an empty list) or an error, and
// nothing here aborts, recurses without bound or reads outside a list.
// Growing code (AddBlock, AddChunk, ...) is for the one thread that builds
// it; once handed out, code is read-only.
//
// The functions are free functions on the schema's messages, named as the
// operations are. `Block`, `Chunk` and `Type` are functions in this
// namespace, so the messages are always written vindlux::llx::Block etc.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/repeated_field.h>

#include "llx.pb.h"
#include "types/types.h"
#include "utils/multierr/error.h"

namespace llx {

// ---- refs -------------------------------------------------------------------

constexpr uint32_t BlockNumber(uint64_t ref) { return static_cast<uint32_t>(ref >> 32); }
constexpr uint32_t ChunkNumber(uint64_t ref) { return static_cast<uint32_t>(ref); }
constexpr uint64_t MakeRef(uint32_t block_number, uint32_t chunk_number) {
  return (uint64_t{block_number} << 32) | chunk_number;
}

// ---- operations of Block ------------------------------------------------------

// The number of chunks.
uint32_t ChunkIndex(const vindlux::llx::Block& block);

// The ref of the block's last chunk: the block part of `block_ref` with the
// number of chunks as chunk part (chunk part 0 for an empty block).
uint64_t TailRef(const vindlux::llx::Block& block, uint64_t block_ref);

// The ref of the block's first chunk: the block part of `block_ref` with 1.
uint64_t HeadRef(const vindlux::llx::Block& block, uint64_t block_ref);

// The last chunk; null for an empty block.
const vindlux::llx::Chunk* LastChunk(const vindlux::llx::Block& block);

// The first entrypoint equal to `old_ref` becomes `new_ref`; later equal
// entries and the datapoints stay as they are.
void ReplaceEntrypoint(vindlux::llx::Block* block, uint64_t old_ref, uint64_t new_ref);

// Appends `chunk` to `block` (block `block_ref` of `code`) and stores its
// checksum (ChecksumV2, computed before the append, so it sees only the
// chunks before it) in the code's Checksums under the new chunk's ref.
// When the checksum cannot be computed (the chunk refers to a chunk or
// block that is not there), returns that error and changes nothing.
[[nodiscard]] multierr::Error AddChunk(vindlux::llx::Block* block, vindlux::llx::CodeV2* code, uint64_t block_ref,
                                       vindlux::llx::Chunk chunk);

// Appends an argument placeholder: a PRIMITIVE chunk (empty id) whose
// primitive has `type` and no value bytes, stored under `checksum` in place
// of its computed one; Parameters grows by 1. Errors as AddChunk.
[[nodiscard]] multierr::Error AddArgumentPlaceholder(vindlux::llx::Block* block, vindlux::llx::CodeV2* code,
                                                     uint64_t block_ref, const types::Type& type,
                                                     std::string_view checksum);

struct PoppedChunk {
  std::optional<vindlux::llx::Chunk> chunk;  // none when the block was empty
  bool was_entrypoint = false;
  bool was_datapoint = false;
};

// Removes the block's last chunk and its checksum. The last entrypoint (and
// the last datapoint) goes with it when it is that chunk's ref; an equal
// entry earlier in the list is not looked at. An empty block is left alone.
PoppedChunk PopChunk(vindlux::llx::Block* block, vindlux::llx::CodeV2* code, uint64_t block_ref);

// ---- operations of CodeV2 -----------------------------------------------------

// The block whose number is the ref's high 32 bits (the chunk part is
// ignored); null when the code has no such block.
const vindlux::llx::Block* Block(const vindlux::llx::CodeV2& code, uint64_t ref);
vindlux::llx::Block* Block(vindlux::llx::CodeV2* code, uint64_t ref);

// The chunk a ref names; null when there is no such block or chunk (chunk
// number 0 included).
const vindlux::llx::Chunk* Chunk(const vindlux::llx::CodeV2& code, uint64_t ref);

// TailRef of the block that `block_ref` names; 0 when there is no such block.
uint64_t TailRef(const vindlux::llx::CodeV2& code, uint64_t block_ref);

struct AddedBlock {
  vindlux::llx::Block* block = nullptr;
  uint64_t ref = 0;
};

// Appends a new empty block; returns it with its ref.
AddedBlock AddBlock(vindlux::llx::CodeV2* code);

// The ref of the last block; 0 for code without blocks.
uint64_t LastBlockRef(const vindlux::llx::CodeV2& code);

// The first block's entrypoints and datapoints (the lists themselves); empty
// lists for code without blocks.
const google::protobuf::RepeatedField<uint64_t>& Entrypoints(const vindlux::llx::CodeV2& code);
const google::protobuf::RepeatedField<uint64_t>& Datapoints(const vindlux::llx::CodeV2& code);

// The type a block yields: with exactly one entrypoint, DereferencedTypeV2 of
// the block's chunk that the entrypoint's chunk number names; else block
// (0x0C).
multierr::Result<types::Type> DereferencedBlockType(const vindlux::llx::CodeV2& code, const vindlux::llx::Block& block);

// The refs whose values explain the step at `ref`: the stored refs of its
// assertion record; else, for a filter ("$all", "$any", "$one", "$none"),
// the step just before it; else, for a comparison, its binding (unless that
// is a literal) and its first argument when that is a ref, binding first.
// An "if" is looked through to the step its first argument refers to. Refs
// that name no chunk give an empty list.
std::vector<uint64_t> RefDatapoints(const vindlux::llx::CodeV2& code, uint64_t ref);

// The eight comparison operators: "==", "!=", ">", "<", ">=", "<=", "&&",
// "||".
const std::set<std::string, std::less<>>& comparableOperators();

struct ComparableLabelResult {
  std::string_view op;  // a member of comparableOperators, or empty
  bool found = false;
  friend bool operator==(const ComparableLabelResult&, const ComparableLabelResult&) = default;
};

// The comparison operator of a label, decided at its first operator
// character (one of "=!><&|"): the two characters there when they are an
// operator, else the one character when it is one (only ">" and "<" are);
// "a<=b" gives "<=", "x>" gives ">", "=>" and "!x" give nothing.
ComparableLabelResult ComparableLabel(std::string_view label);

// ---- types of chunks ----------------------------------------------------------
//
// Type derivation follows refs through the code. Its errors: a ref that
// names no chunk, value bytes of a ref that hold no varint, an empty type,
// a map type without key byte, a map whose key is neither string nor int
// ("Unsupported map on key type " + label), and more than kMaxValueDepth
// steps of refs and nested types together (cycles of refs end there).

// The declared result type, no ref followed: a PRIMITIVE chunk's primitive
// type; else the function's Type, the primitive's type, the resource type
// of a non-empty Id (0x1B + Id), or any (0x01), the first that applies.
types::Type Type(const vindlux::llx::Chunk& chunk);

// The result type with refs followed through `code`: a FUNCTION or PROPERTY
// chunk's function Type as it stands, or for one without function and
// primitive the resource type of its Id (any without Id); else the
// primitive's type with its refs, element and key types dereferenced.
multierr::Result<types::Type> DereferencedTypeV2(const vindlux::llx::Chunk& chunk, const vindlux::llx::CodeV2& code);

// As DereferencedTypeV2 on legacy code; a call chunk without function and
// primitive gives any.
multierr::Result<types::Type> DereferencedTypeV1(const vindlux::llx::Chunk& chunk, const vindlux::llx::CodeV1& code);

// The label of the primitive's type with refs followed through legacy code;
// a map's key may be of any type here.
multierr::Result<std::string> TypeStringV1(const vindlux::llx::Primitive& primitive, const vindlux::llx::CodeV1& code);

}  // namespace llx
