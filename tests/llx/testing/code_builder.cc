/*
 * Builds compiled code in memory for tests by adding blocks and chunks to one CodeV2 message. The
 * chunk methods fill in a Chunk and pass it to Add, which finds the block, appends the chunk and
 * returns its ref; placeholders take a similar path of their own. A chunk must be added before
 * another one refers to it. Failures mark the running test as failed and return ref 0, so the
 * builder itself does not stop. Finish sets the id and hands out a copy.
 */
#include "llx/testing/code_builder.h"

#include <gtest/gtest.h>

#include <utility>

#include "llx/code.h"
#include "llx/code_checksum.h"
#include "llx/primitive.h"
#include "llx/varint.h"

namespace llx::testing {

vindlux::llx::Primitive Ref(uint64_t ref) {
  vindlux::llx::Primitive p;
  p.set_type(types::Ref().bytes());
  // Int2Bytes takes a signed number; the cast keeps the bits of the ref.
  p.set_value(Int2Bytes(static_cast<int64_t>(ref)));
  return p;
}

vindlux::llx::Primitive BlockArg(uint64_t block_ref) { return FunctionPrimitive(block_ref); }

uint64_t CodeBuilder::AddBlock() { return llx::AddBlock(&code_).ref; }

uint64_t CodeBuilder::AddSingleValueBlock() {
  AddedBlock b = llx::AddBlock(&code_);
  b.block->set_singlevalue(true);
  return b.ref;
}

// Takes the ref of a block or of a chunk inside it: Add passes the first, Entrypoint and Datapoint
// the second. ADD_FAILURE does not leave the function, so callers have to handle null.
vindlux::llx::Block* CodeBuilder::BlockOf(uint64_t ref) {
  vindlux::llx::Block* b = llx::Block(&code_, ref);
  if (b == nullptr) ADD_FAILURE() << "CodeBuilder: no block for ref " << ref;
  return b;
}

uint64_t CodeBuilder::Add(uint64_t block, vindlux::llx::Chunk chunk) {
  vindlux::llx::Block* b = BlockOf(block);
  if (b == nullptr) return 0;
  // An error converts to true, so this branch is the failure path.
  if (auto err = AddChunk(b, &code_, block, std::move(chunk))) {
    ADD_FAILURE() << "CodeBuilder: " << err.Text();
    return 0;
  }
  // Reads the ref of the block's last chunk, which is the new one only after AddChunk has
  // succeeded.
  return TailRef(*b, block);
}

uint64_t CodeBuilder::Literal(uint64_t block, vindlux::llx::Primitive value) {
  vindlux::llx::Chunk c;
  c.set_call(vindlux::llx::Chunk::PRIMITIVE);
  *c.mutable_primitive() = std::move(value);
  return Add(block, std::move(c));
}

uint64_t CodeBuilder::RefChunk(uint64_t block, uint64_t target) { return Literal(block, Ref(target)); }

uint64_t CodeBuilder::Property(uint64_t block, std::string_view id, const types::Type& type) {
  vindlux::llx::Chunk c;
  c.set_call(vindlux::llx::Chunk::PROPERTY);
  c.set_id(std::string(id));
  c.mutable_primitive()->set_type(type.bytes());
  return Add(block, std::move(c));
}

uint64_t CodeBuilder::Function(uint64_t block, std::string_view id, const types::Type& type, uint64_t binding,
                               std::vector<vindlux::llx::Primitive> args) {
  vindlux::llx::Chunk c;
  c.set_call(vindlux::llx::Chunk::FUNCTION);
  c.set_id(std::string(id));
  vindlux::llx::Function* f = c.mutable_function();
  f->set_type(type.bytes());
  f->set_binding(binding);
  // Arguments keep their order, since a call tells them apart by position.
  for (auto& a : args) *f->add_args() = std::move(a);
  return Add(block, std::move(c));
}

uint64_t CodeBuilder::Global(uint64_t block, std::string_view id, const types::Type& type,
                             std::vector<vindlux::llx::Primitive> args) {
  return Function(block, id, type, 0, std::move(args));
}

uint64_t CodeBuilder::Placeholder(uint64_t block, const types::Type& type, std::string checksum) {
  vindlux::llx::Block* b = BlockOf(block);
  if (b == nullptr) return 0;
  if (checksum.empty()) {
    // Worked out before the parameter is added, hence the plus one: a third parameter in block 2
    // gets "placeholder 2/3".
    checksum = "placeholder " + std::to_string(BlockNumber(block)) + "/" + std::to_string(b->parameters() + 1);
  }
  if (auto err = AddArgumentPlaceholder(b, &code_, block, type, checksum)) {
    ADD_FAILURE() << "CodeBuilder: " << err.Text();
    return 0;
  }
  return TailRef(*b, block);
}

uint64_t CodeBuilder::Entrypoint(uint64_t ref) {
  // The block is derived from the ref itself, so a chunk is listed in the block that holds it.
  if (vindlux::llx::Block* b = BlockOf(ref)) b->add_entrypoints(ref);
  return ref;
}

uint64_t CodeBuilder::Datapoint(uint64_t ref) {
  if (vindlux::llx::Block* b = BlockOf(ref)) b->add_datapoints(ref);
  return ref;
}

const std::string& CodeBuilder::Checksum(uint64_t ref) const { return StoredChecksum(code_, ref); }

std::shared_ptr<const vindlux::llx::CodeV2> CodeBuilder::Finish() {
  // Must come before the copy, or the returned code would lack the current id. As the result is a
  // copy, chunks added later do not change code that was already handed out.
  UpdateID(&code_);
  return std::make_shared<const vindlux::llx::CodeV2>(code_);
}

}  // namespace llx::testing
