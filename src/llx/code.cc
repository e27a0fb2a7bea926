/*
 * Turns refs into blocks and chunks, grows and shrinks a block, and derives chunk types by
 * following refs. Each lookup splits a ref into two 1-based numbers and checks both against the
 * list sizes before indexing. Building keeps the chunk list and the code's checksum map in step: a
 * chunk's checksum is stored under the ref it is about to get, and popping erases it again. Type
 * derivation is one recursive walk, shared by both code versions through a lookup object and by
 * types and labels through a form object.
 */
#include "llx/code.h"

#include <utility>

#include "llx/code_checksum.h"
#include "llx/convert.h"
#include "llx/primitive.h"
#include "llx/varint.h"

namespace llx {
namespace {

namespace code = types::code;
using vindlux::llx::Chunk_Call_FUNCTION;
using vindlux::llx::Chunk_Call_PRIMITIVE;
using vindlux::llx::Chunk_Call_PROPERTY;

// Keeps the block half of a ref and clears the chunk half: 0x200000003 becomes 0x200000000.
constexpr uint64_t kBlockMask = ~uint64_t{0xffffffff};

// The size test matters: a longer type that merely starts with the ref byte does not count.
bool IsExactlyRef(const std::string& type) { return type.size() == 1 && type[0] == code::Ref; }

bool IsCall(const vindlux::llx::Chunk& c) { return c.call() == Chunk_Call_FUNCTION || c.call() == Chunk_Call_PROPERTY; }

// ---- type derivation ----------------------------------------------------------
//
// One walk over a type's bytes serves the three derivations: a Lookup finds
// the chunk a ref names (V2 or V1), a Form builds the result (a type or a
// label) from the parts.

multierr::Error TooDeep() {
  return multierr::New("type nesting is deeper than " + std::to_string(kMaxValueDepth) + " levels");
}

// The ref in a source primitive's value bytes. The source of an element or
// key type is the list or map primitive itself, so its type is not checked.
multierr::Result<int64_t> SourceRef(const vindlux::llx::Primitive& p) { return bytes2int(p.value()); }

// The decoded varint is signed, and the cast turns a negative one into a ref with a block number
// of at least 0x80000000. Chunk's range check then rejects it like other unknown refs.
struct LookupV2 {
  const vindlux::llx::CodeV2& code;
  multierr::Result<const vindlux::llx::Chunk*> operator()(const vindlux::llx::Primitive& p) const {
    auto r = SourceRef(p);
    if (!r.ok()) return r.error();
    auto ref = static_cast<uint64_t>(*r);
    const vindlux::llx::Chunk* c = Chunk(code, ref);
    if (c == nullptr) {
      return multierr::New("cannot find chunk for ref " + std::to_string(ref) + " (block " +
                           std::to_string(BlockNumber(ref)) + ", chunk " + std::to_string(ChunkNumber(ref)) + ")");
    }
    return c;
  }
};

struct LookupV1 {
  const vindlux::llx::CodeV1& code;
  multierr::Result<const vindlux::llx::Chunk*> operator()(const vindlux::llx::Primitive& p) const {
    auto r = SourceRef(p);
    if (!r.ok()) return r.error();
    // Compared while still 64 bits wide; past this check the value lies in 1..code_size, so the
    // narrowing to int below loses nothing.
    if (*r < 1 || *r > code.code_size()) {
      return multierr::New("cannot find chunk for ref " + std::to_string(*r) + " in legacy code");
    }
    return &code.code(static_cast<int>(*r - 1));
  }
};

// Builds type bytes. Map sees the key after dereferencing, so a ref key that leads to a string or
// int is accepted, while other keys are an error.
struct TypeForm {
  using Out = types::Type;
  static Out Array(const Out& element) { return types::Array(element); }
  static multierr::Result<Out> Map(const Out& key, const Out& value) {
    if (key.bytes() != std::string_view(&code::String, 1) && key.bytes() != std::string_view(&code::Int, 1)) {
      return multierr::New("Unsupported map on key type " + key.SafeLabel());
    }
    return types::Type(std::string{code::Map} + key.bytes() + value.bytes());
  }
  static Out Leaf(std::string_view t) { return types::Type(t); }
};

// Builds readable text with the same interface as TypeForm. Map cannot fail here but returns a
// Result so that Dereference can treat both forms alike.
struct LabelForm {
  using Out = std::string;
  static Out Array(const Out& element) { return "[]" + element; }
  static multierr::Result<Out> Map(const Out& key, const Out& value) { return "map[" + key + "]" + value; }
  static Out Leaf(std::string_view t) { return types::Type(t).SafeLabel(); }
};

// Consumes `t` from the front, while `source` supplies the value bytes for a ref found at any
// level inside it. Array and map steps pass `source` on unchanged; a ref step replaces it with the
// target chunk's primitive. For an array-of-ref type whose value holds the ref of a string chunk,
// the walk strips the array byte, looks up that chunk, reaches the string leaf and wraps it as
// array of string.
template <class Form, class Lookup>
multierr::Result<typename Form::Out> Dereference(std::string_view t, const vindlux::llx::Primitive& source,
                                                 const Lookup& lookup, int depth) {
  // Without this limit a chunk whose ref leads back to itself would recurse until the stack ran
  // out.
  if (depth > kMaxValueDepth) return TooDeep();
  if (t.empty()) return multierr::New("cannot dereference an empty type");
  switch (t[0]) {
    case code::Ref: {
      auto target = lookup(source);
      if (!target.ok()) return target.error();
      const vindlux::llx::Chunk& c = **target;
      // Held in a local because the recursive call works on a view of these bytes.
      types::Type declared = Type(c);
      return Dereference<Form>(declared.bytes(), c.primitive(), lookup, depth + 1);
    }
    case code::Array: {
      auto element = Dereference<Form>(t.substr(1), source, lookup, depth + 1);
      if (!element.ok()) return element.error();
      return Form::Array(*element);
    }
    case code::Map: {
      // Also guards substr(2) below, which throws when the type is the map byte alone. With a key
      // byte but no value type, substr(2) is empty and the recursion reports the empty type.
      if (t.size() < 2) return multierr::New("cannot dereference a map type without key type");
      // A key type is exactly one byte; what follows it is the value type, which may itself be
      // nested.
      auto key = Dereference<Form>(t.substr(1, 1), source, lookup, depth + 1);
      if (!key.ok()) return key.error();
      auto value = Dereference<Form>(t.substr(2), source, lookup, depth + 1);
      if (!value.ok()) return value.error();
      return Form::Map(*key, *value);
    }
    default:
      return Form::Leaf(t);
  }
}

}  // namespace

// ---- operations of Block ------------------------------------------------------

uint32_t ChunkIndex(const vindlux::llx::Block& block) { return static_cast<uint32_t>(block.chunks_size()); }

// The mask lets callers pass the ref of a chunk in the block as well as the block's own ref. With
// 3 chunks, both 0x200000000 and 0x200000001 give 0x200000003.
uint64_t TailRef(const vindlux::llx::Block& block, uint64_t block_ref) {
  return (block_ref & kBlockMask) | ChunkIndex(block);
}

// The block is not consulted, so for an empty block the result names a chunk that does not exist
// yet.
uint64_t HeadRef(const vindlux::llx::Block& /*block*/, uint64_t block_ref) { return (block_ref & kBlockMask) | 1; }

const vindlux::llx::Chunk* LastChunk(const vindlux::llx::Block& block) {
  if (block.chunks().empty()) return nullptr;
  return &block.chunks(block.chunks_size() - 1);
}

void ReplaceEntrypoint(vindlux::llx::Block* block, uint64_t old_ref, uint64_t new_ref) {
  for (uint64_t& e : *block->mutable_entrypoints()) {
    if (e == old_ref) {
      e = new_ref;
      return;
    }
  }
}

multierr::Error AddChunk(vindlux::llx::Block* block, vindlux::llx::CodeV2* code, uint64_t block_ref,
                         vindlux::llx::Chunk chunk) {
  // Must run before the chunk is moved into the block. The tail ref is likewise read before the
  // append, hence the + 1: with 2 chunks in block 1 the sum goes under 0x100000003.
  auto sum = ChecksumV2(chunk, *code);
  if (!sum.ok()) return sum.error();
  (*code->mutable_checksums())[TailRef(*block, block_ref) + 1] = std::move(*sum);
  *block->add_chunks() = std::move(chunk);
  return {};
}

multierr::Error AddArgumentPlaceholder(vindlux::llx::Block* block, vindlux::llx::CodeV2* code, uint64_t block_ref,
                                       const types::Type& type, std::string_view checksum) {
  vindlux::llx::Chunk chunk;
  chunk.set_call(Chunk_Call_PRIMITIVE);
  chunk.mutable_primitive()->set_type(type.bytes());
  // After this succeeds the placeholder is the tail, so the assignment below, without + 1,
  // overwrites its computed checksum. On failure the parameter count stays as it was.
  if (auto err = AddChunk(block, code, block_ref, std::move(chunk))) return err;
  (*code->mutable_checksums())[TailRef(*block, block_ref)] = std::string(checksum);
  block->set_parameters(block->parameters() + 1);
  return {};
}

PoppedChunk PopChunk(vindlux::llx::Block* block, vindlux::llx::CodeV2* code, uint64_t block_ref) {
  PoppedChunk out;
  if (block->chunks().empty()) return out;
  // Read while the chunk is still in the list; after the removal the same call would name its
  // predecessor.
  uint64_t tail = TailRef(*block, block_ref);
  code->mutable_checksums()->erase(tail);
  // Drops a list's last entry when it equals the popped ref and reports whether it did.
  auto drop_last_if_tail = [tail](google::protobuf::RepeatedField<uint64_t>* refs) {
    if (refs->empty() || refs->Get(refs->size() - 1) != tail) return false;
    refs->RemoveLast();
    return true;
  };
  out.was_entrypoint = drop_last_if_tail(block->mutable_entrypoints());
  out.was_datapoint = drop_last_if_tail(block->mutable_datapoints());
  auto* chunks = block->mutable_chunks();
  // Moved out first, because RemoveLast discards the element's contents.
  out.chunk = std::move(*chunks->Mutable(chunks->size() - 1));
  chunks->RemoveLast();
  return out;
}

// ---- operations of CodeV2 -----------------------------------------------------

const vindlux::llx::Block* Block(const vindlux::llx::CodeV2& code, uint64_t ref) {
  uint32_t n = BlockNumber(ref);
  // Zero is excluded first, since n - 1 would wrap around on an unsigned number.
  if (n == 0 || n > static_cast<uint32_t>(code.blocks_size())) return nullptr;
  return &code.blocks(static_cast<int>(n - 1));
}

vindlux::llx::Block* Block(vindlux::llx::CodeV2* code, uint64_t ref) {
  // Shares the const lookup and its range check. Casting const away is valid because the caller
  // handed in mutable code.
  return const_cast<vindlux::llx::Block*>(Block(std::as_const(*code), ref));
}

const vindlux::llx::Chunk* Chunk(const vindlux::llx::CodeV2& code, uint64_t ref) {
  const vindlux::llx::Block* b = Block(code, ref);
  uint32_t n = ChunkNumber(ref);
  // The null test must come before ChunkIndex, which dereferences the block.
  if (b == nullptr || n == 0 || n > ChunkIndex(*b)) return nullptr;
  return &b->chunks(static_cast<int>(n - 1));
}

uint64_t TailRef(const vindlux::llx::CodeV2& code, uint64_t block_ref) {
  const vindlux::llx::Block* b = Block(code, block_ref);
  return b == nullptr ? 0 : TailRef(*b, block_ref);
}

AddedBlock AddBlock(vindlux::llx::CodeV2* code) {
  vindlux::llx::Block* b = code->add_blocks();
  // The size is read after the append and is therefore the new block's 1-based number: the first
  // block gets 0x100000000.
  return {b, MakeRef(static_cast<uint32_t>(code->blocks_size()), 0)};
}

uint64_t LastBlockRef(const vindlux::llx::CodeV2& code) {
  return MakeRef(static_cast<uint32_t>(code.blocks_size()), 0);
}

namespace {
const google::protobuf::RepeatedField<uint64_t>& NoRefs() {
  // Callers receive a reference, so the empty list has to outlive the call.
  static const auto* empty = new google::protobuf::RepeatedField<uint64_t>();
  return *empty;
}
}  // namespace

const google::protobuf::RepeatedField<uint64_t>& Entrypoints(const vindlux::llx::CodeV2& code) {
  return code.blocks().empty() ? NoRefs() : code.blocks(0).entrypoints();
}

const google::protobuf::RepeatedField<uint64_t>& Datapoints(const vindlux::llx::CodeV2& code) {
  return code.blocks().empty() ? NoRefs() : code.blocks(0).datapoints();
}

multierr::Result<types::Type> DereferencedBlockType(const vindlux::llx::CodeV2& code,
                                                    const vindlux::llx::Block& block) {
  // With no entrypoint or several there is no single value whose type could stand for the block.
  if (block.entrypoints_size() != 1) return types::Block();
  // Only the chunk half is used, because the block message does not carry its own number to
  // compare with.
  uint32_t n = ChunkNumber(block.entrypoints(0));
  if (n == 0 || n > ChunkIndex(block)) {
    return multierr::New("cannot find chunk " + std::to_string(n) + " of the block for its entrypoint");
  }
  return DereferencedTypeV2(block.chunks(static_cast<int>(n - 1)), code);
}

// Tries the sources in order and stops at the first that applies. `r` and `c` move together, so
// after an "if" both describe the condition and the later tests apply to it.
std::vector<uint64_t> RefDatapoints(const vindlux::llx::CodeV2& code, uint64_t ref) {
  // Checked before the chunk lookup, so a recorded assertion wins even over a filter or comparison
  // at the same ref.
  if (auto it = code.assertions().find(ref); it != code.assertions().end()) {
    return {it->second.refs().begin(), it->second.refs().end()};
  }
  const vindlux::llx::Chunk* c = Chunk(code, ref);
  if (c == nullptr) return {};
  uint64_t r = ref;
  if (c->id() == "if" && c->has_function() && !c->function().args().empty()) {
    RefResult arg = RefV2(c->function().args(0));
    if (!arg.ok) return {};
    r = arg.ref;
    c = Chunk(code, r);
    if (c == nullptr) return {};
  }
  if (c->id().empty() || c->call() != Chunk_Call_FUNCTION || !c->has_function()) return {};
  const std::string& id = c->id();
  // Subtracting 1 moves back one chunk within the block: 0x100000005 gives 0x100000004.
  if (id == "$all" || id == "$any" || id == "$one" || id == "$none") return {r - 1};
  if (!ComparableLabel(id).found) return {};

  std::vector<uint64_t> out;
  const vindlux::llx::Function& f = c->function();
  if (f.binding() != 0) {
    if (const vindlux::llx::Chunk* bound = Chunk(code, f.binding())) {
      // A bound primitive counts as a literal unless its type is a ref, in which case it stands
      // for another step's value.
      if (bound->call() != Chunk_Call_PRIMITIVE || IsExactlyRef(bound->primitive().type())) {
        out.push_back(f.binding());
      }
    }
  }
  if (!f.args().empty() && IsExactlyRef(f.args(0).type())) {
    if (RefResult arg = RefV2(f.args(0)); arg.ok) out.push_back(arg.ref);
  }
  return out;
}

const std::set<std::string, std::less<>>& comparableOperators() {
  static const auto* ops = new std::set<std::string, std::less<>>{"==", "!=", ">", "<", ">=", "<=", "&&", "||"};
  return *ops;
}

// Tries two characters before one, otherwise "<=" would be taken for "<". For "x>5" the pair ">5"
// is no operator, so ">" is returned. The search does not move on after a miss: "!a==b" stops at
// "!" and finds nothing. The returned view points into the static operator set, so it outlives
// `label`.
ComparableLabelResult ComparableLabel(std::string_view label) {
  size_t i = label.find_first_of("=!><&|");
  if (i == std::string_view::npos) return {};
  const auto& ops = comparableOperators();
  if (label.size() - i >= 2) {
    if (auto it = ops.find(label.substr(i, 2)); it != ops.end()) return {*it, true};
  }
  if (auto it = ops.find(label.substr(i, 1)); it != ops.end()) return {*it, true};
  return {};
}

// ---- types of chunks ----------------------------------------------------------

types::Type Type(const vindlux::llx::Chunk& chunk) {
  // The kind decides first, so a PRIMITIVE chunk that also carries a function still reports its
  // primitive's type.
  if (chunk.call() == Chunk_Call_PRIMITIVE) return types::Type(chunk.primitive().type());
  if (chunk.has_function()) return types::Type(chunk.function().type());
  if (chunk.has_primitive()) return types::Type(chunk.primitive().type());
  if (!chunk.id().empty()) return types::Resource(chunk.id());
  return types::Any();
}

// A call chunk holding just a primitive falls through to the walk. A chunk without a type there,
// such as a PRIMITIVE chunk with no primitive set, ends in the walk's empty-type error.
multierr::Result<types::Type> DereferencedTypeV2(const vindlux::llx::Chunk& chunk, const vindlux::llx::CodeV2& code) {
  if (IsCall(chunk)) {
    if (chunk.has_function()) return types::Type(chunk.function().type());
    if (!chunk.has_primitive()) return chunk.id().empty() ? types::Any() : types::Resource(chunk.id());
  }
  return Dereference<TypeForm>(chunk.primitive().type(), chunk.primitive(), LookupV2{code}, 0);
}

multierr::Result<types::Type> DereferencedTypeV1(const vindlux::llx::Chunk& chunk, const vindlux::llx::CodeV1& code) {
  if (IsCall(chunk)) {
    if (chunk.has_function()) return types::Type(chunk.function().type());
    if (!chunk.has_primitive()) return types::Any();
  }
  return Dereference<TypeForm>(chunk.primitive().type(), chunk.primitive(), LookupV1{code}, 0);
}

// Starts from a bare primitive rather than a chunk, so there is no call or function case to settle
// before the walk.
multierr::Result<std::string> TypeStringV1(const vindlux::llx::Primitive& primitive, const vindlux::llx::CodeV1& code) {
  return Dereference<LabelForm>(primitive.type(), primitive, LookupV1{code}, 0);
}

}  // namespace llx
