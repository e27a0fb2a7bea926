// CodeBuilder: compiled code for tests, written step by step.
//
// It grows a CodeV2 through the real AddBlock, AddChunk and
// AddArgumentPlaceholder, so every chunk gets the checksum the compiler
// would give it, and Finish sets the code id with UpdateID. Every call that
// adds a chunk returns that chunk's ref, to be used in later chunks and as
// an entrypoint or datapoint:
//
//   llx::testing::CodeBuilder b;
//   uint64_t main = b.AddBlock();
//   uint64_t five = b.Literal(main, llx::IntPrimitive(5));
//   uint64_t eq = b.Function(main, "==", types::Bool(), five, {llx::IntPrimitive(5)});
//   b.Entrypoint(eq);
//   std::shared_ptr<const vindlux::llx::CodeV2> code = b.Finish();
//
// A chunk that cannot be added (it refers to a ref without checksum) fails
// the running test and gives ref 0. To test broken code, add to the message
// through mutable_code(): nothing there is checked.
//
// Tests inside namespace llx reach GoogleTest as ::testing, since testing
// names this namespace there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "llx.pb.h"
#include "types/types.h"

namespace llx::testing {

// A ref primitive (type 0x03) naming `ref`: an argument or literal that
// stands for the value of another chunk.
vindlux::llx::Primitive Ref(uint64_t ref);

// A function primitive (type 0x1C) naming the block `block_ref`: the block
// argument of a block call (where, map, {} ...).
vindlux::llx::Primitive BlockArg(uint64_t block_ref);

class CodeBuilder {
 public:
  // Blocks. The first one added is block 1, the code's entry block. Each
  // returns the new block's ref.
  uint64_t AddBlock();
  // A block that yields the value of its first entrypoint only.
  uint64_t AddSingleValueBlock();

  // Chunks, appended to the block `block` (a block ref). Each returns the
  // new chunk's ref.

  // A PRIMITIVE chunk holding `value` (empty id).
  uint64_t Literal(uint64_t block, vindlux::llx::Primitive value);
  // A PRIMITIVE chunk whose primitive refers to `target`.
  uint64_t RefChunk(uint64_t block, uint64_t target);
  // A PROPERTY chunk `id` whose primitive declares `type` (no value).
  uint64_t Property(uint64_t block, std::string_view id, const types::Type& type);
  // A FUNCTION chunk `id` of result type `type`, bound to the value at
  // `binding` (0 for none), with the argument primitives `args`.
  uint64_t Function(uint64_t block, std::string_view id, const types::Type& type, uint64_t binding,
                    std::vector<vindlux::llx::Primitive> args = {});
  // A call of the global function (or resource) `id`: a FUNCTION chunk
  // without binding.
  uint64_t Global(uint64_t block, std::string_view id, const types::Type& type,
                  std::vector<vindlux::llx::Primitive> args = {});
  // A block-argument placeholder of `type`: the block's next parameter,
  // stored under `checksum` (by default one made from the block number and
  // the parameter's position, unique within the code).
  uint64_t Placeholder(uint64_t block, const types::Type& type, std::string checksum = "");

  // Adds `ref` to its block's entrypoints or datapoints; returns `ref`.
  uint64_t Entrypoint(uint64_t ref);
  uint64_t Datapoint(uint64_t ref);

  // The stored checksum of `ref` ("" when there is none): the code id of
  // the results reported for it.
  const std::string& Checksum(uint64_t ref) const;

  // The code so far, with its id set; the builder can go on afterwards.
  std::shared_ptr<const vindlux::llx::CodeV2> Finish();

  const vindlux::llx::CodeV2& code() const { return code_; }
  // The message itself, for code that is broken on purpose.
  vindlux::llx::CodeV2* mutable_code() { return &code_; }

 private:
  // The block `ref` names; null, and a failed test, when there is none.
  vindlux::llx::Block* BlockOf(uint64_t ref);
  uint64_t Add(uint64_t block, vindlux::llx::Chunk chunk);

  vindlux::llx::CodeV2 code_;
};

}  // namespace llx::testing
