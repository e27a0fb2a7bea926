/*
 * Checks the operations on compiled code: adding and popping chunks, looking up blocks and chunks
 * by ref, finding the datapoints of a comparison, and resolving types through refs in the current
 * and the legacy format. A ref of the current format holds a 1-based block number in its upper 32
 * bits and a 1-based chunk number in its lower 32. Adding a chunk stores its checksum under its
 * ref, and chunks that name that ref need it, so tests build code bottom up. Code that AddChunk
 * would refuse is written straight into the protobuf messages.
 */
#include "llx/code.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "llx/code_checksum.h"
#include "llx/primitive.h"
#include "llx/testing/code_builder.h"

namespace llx {
namespace {

using std::string_literals::operator""s;
using testing::CodeBuilder;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using vindlux::llx::CodeV1;
using vindlux::llx::CodeV2;
using Msg = vindlux::llx::Chunk;

// Refs of whole blocks have chunk part 0, so kBlock1 + 2 is chunk 2 of block 1.
constexpr uint64_t kBlock1 = uint64_t{1} << 32;
constexpr uint64_t kBlock2 = uint64_t{2} << 32;

Msg PrimitiveChunk(vindlux::llx::Primitive p) {
  Msg c;
  *c.mutable_primitive() = std::move(p);
  return c;
}

// A primitive of any type whose value bytes name `ref` (the source of
// element and key types that are refs).
vindlux::llx::Primitive Typed(std::string type, uint64_t ref) {
  // Only the type is replaced; the value bytes still encode ref, which is what a ref byte inside
  // the type is resolved with.
  vindlux::llx::Primitive p = testing::Ref(ref);
  p.set_type(std::move(type));
  return p;
}

// ---- refs, blocks and chunks -------------------------------------------------------

TEST(CodeV2Blocks, AddBlockLastBlockRefAndLookups) {
  CodeV2 code;
  EXPECT_EQ(LastBlockRef(code), 0u);
  EXPECT_TRUE(Entrypoints(code).empty());
  EXPECT_TRUE(Datapoints(code).empty());

  AddedBlock first = AddBlock(&code);
  AddedBlock second = AddBlock(&code);
  EXPECT_EQ(first.ref, kBlock1);
  EXPECT_EQ(second.ref, kBlock2);
  EXPECT_EQ(LastBlockRef(code), kBlock2);
  // The pointer from the first AddBlock still holds after the second one, since a repeated message
  // field doesn't move its elements when it grows.
  EXPECT_EQ(first.block, &code.blocks(0));
  EXPECT_EQ(second.block->chunks_size(), 0);
  EXPECT_FALSE(second.block->singlevalue());

  ASSERT_FALSE(AddChunk(second.block, &code, kBlock2, PrimitiveChunk(IntPrimitive(1))));
  EXPECT_EQ(Block(code, kBlock2 + 7), &code.blocks(1)) << "the chunk part is ignored";
  EXPECT_EQ(Chunk(code, kBlock2 + 1), &code.blocks(1).chunks(0));
  // Refs that name nothing give none, never an element outside the lists.
  for (uint64_t ref : {uint64_t{0}, uint64_t{1}, kBlock2, kBlock2 + 2, uint64_t{3} << 32, ~uint64_t{0}}) {
    // Counting starts at 1 in both halves, so a zero in either one names nothing: ref 1 has no
    // block and kBlock2 has no chunk. kBlock2 + 2 is one past the end.
    EXPECT_EQ(Chunk(code, ref), nullptr) << ref;
  }
  EXPECT_EQ(Block(code, 0), nullptr);
  EXPECT_EQ(Block(code, uint64_t{3} << 32), nullptr);
  EXPECT_EQ(TailRef(code, kBlock2), kBlock2 + 1);
  EXPECT_EQ(TailRef(code, uint64_t{3} << 32), 0u);
}

TEST(BlockOps, TailHeadAndAddChunk) {
  CodeV2 code;
  auto [block, ref] = AddBlock(&code);
  // ChunkIndex is the number of the last chunk, which equals the count of chunks; 0 means an empty
  // block.
  EXPECT_EQ(ChunkIndex(*block), 0u);
  EXPECT_EQ(TailRef(*block, ref), ref) << "an empty block's tail is the block ref";
  EXPECT_EQ(LastChunk(*block), nullptr);

  ASSERT_FALSE(AddChunk(block, &code, ref, PrimitiveChunk(IntPrimitive(5))));
  EXPECT_EQ(TailRef(*block, ref), ref + 1);
  EXPECT_EQ(HeadRef(*block, ref + 1), ref + 1);
  ASSERT_EQ(code.checksums().count(ref + 1), 1u);
  EXPECT_EQ(code.checksums().at(ref + 1), *ChecksumV2(PrimitiveChunk(IntPrimitive(5)), CodeV2()));

  ASSERT_FALSE(AddChunk(block, &code, ref, PrimitiveChunk(StringPrimitive("x"))));
  EXPECT_EQ(ChunkIndex(*block), 2u);
  // The chunk half of the ref passed in doesn't matter: TailRef puts the last chunk's number there
  // and HeadRef puts 1.
  EXPECT_EQ(TailRef(*block, ref + 1), ref + 2);
  EXPECT_EQ(HeadRef(*block, ref + 2), ref + 1);
  EXPECT_EQ(LastChunk(*block), &block->chunks(1));
}

TEST(BlockOps, ArgumentPlaceholders) {
  CodeV2 code;
  auto [block, ref] = AddBlock(&code);
  ASSERT_FALSE(AddArgumentPlaceholder(block, &code, ref, types::String(), "first arg"));
  ASSERT_FALSE(AddArgumentPlaceholder(block, &code, ref, types::Array(types::Int()), "second arg"));

  EXPECT_EQ(block->parameters(), 2);
  ASSERT_EQ(block->chunks_size(), 2);
  for (const Msg& c : block->chunks()) {
    EXPECT_EQ(c.call(), Msg::PRIMITIVE);
    EXPECT_EQ(c.id(), "");
    EXPECT_EQ(c.primitive().value(), "");
  }
  EXPECT_EQ(block->chunks(0).primitive().type(), types::String().bytes());
  EXPECT_EQ(block->chunks(1).primitive().type(), types::Array(types::Int()).bytes());
  // The given text is stored as the checksum as it stands, not hashed.
  EXPECT_EQ(StoredChecksum(code, ref + 1), "first arg");
  EXPECT_EQ(StoredChecksum(code, ref + 2), "second arg");
}

TEST(BlockOps, PopChunk) {
  struct Case {
    std::string name;
    std::vector<uint64_t> entrypoints, datapoints;
    bool was_entrypoint, was_datapoint;
    std::vector<uint64_t> entrypoints_after, datapoints_after;
  };
  // Each case adds two literals, so the chunk that gets popped is number 2.
  const uint64_t tail = kBlock1 + 2;
  // PopChunk looks at the last entry of each list only and reports whether it took it away. With
  // the tail first and chunk 1 last, nothing goes and both flags are false; with the tail twice,
  // one entry goes and the other stays.
  const std::vector<Case> cases = {
      {"tail last in both lists", {kBlock1 + 1, tail}, {tail}, true, true, {kBlock1 + 1}, {}},
      {"tail earlier, not last",
       {tail, kBlock1 + 1},
       {tail, kBlock1 + 1},
       false,
       false,
       {tail, kBlock1 + 1},
       {tail, kBlock1 + 1}},
      {"tail twice, last one goes", {tail, tail}, {}, true, false, {tail}, {}},
      {"tail in no list", {kBlock1 + 1}, {}, false, false, {kBlock1 + 1}, {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    CodeBuilder b;
    uint64_t ref = b.AddBlock();
    b.Literal(ref, IntPrimitive(1));
    b.Literal(ref, IntPrimitive(2));
    CodeV2* code = b.mutable_code();
    vindlux::llx::Block* block = code->mutable_blocks(0);
    block->mutable_entrypoints()->Add(tc.entrypoints.begin(), tc.entrypoints.end());
    block->mutable_datapoints()->Add(tc.datapoints.begin(), tc.datapoints.end());

    PoppedChunk popped = PopChunk(block, code, ref);
    ASSERT_TRUE(popped.chunk.has_value());
    EXPECT_EQ(popped.chunk->primitive().value(), IntPrimitive(2).value());
    EXPECT_EQ(popped.was_entrypoint, tc.was_entrypoint);
    EXPECT_EQ(popped.was_datapoint, tc.was_datapoint);
    EXPECT_EQ(std::vector<uint64_t>(block->entrypoints().begin(), block->entrypoints().end()), tc.entrypoints_after);
    EXPECT_EQ(std::vector<uint64_t>(block->datapoints().begin(), block->datapoints().end()), tc.datapoints_after);
    EXPECT_EQ(block->chunks_size(), 1);
    // The checksum has to go with its chunk: the next chunk added gets the same ref.
    EXPECT_EQ(code->checksums().count(tail), 0u);
    EXPECT_EQ(code->checksums().count(kBlock1 + 1), 1u);
  }

  CodeV2 code;
  auto [empty, ref] = AddBlock(&code);
  // An empty block's tail is the block's own ref, so this entrypoint equals the tail. It must
  // survive, because there is no chunk to pop.
  empty->add_entrypoints(ref);
  PoppedChunk none = PopChunk(empty, &code, ref);
  EXPECT_FALSE(none.chunk.has_value());
  EXPECT_FALSE(none.was_entrypoint);
  EXPECT_THAT(empty->entrypoints(), ElementsAre(ref));
}

TEST(BlockOps, ReplaceEntrypointChangesTheFirstMatchOnly) {
  vindlux::llx::Block block;
  for (uint64_t r : {1, 2, 1}) block.add_entrypoints(r);
  block.add_datapoints(1);
  ReplaceEntrypoint(&block, 1, 9);
  EXPECT_THAT(block.entrypoints(), ElementsAre(9, 2, 1));
  EXPECT_THAT(block.datapoints(), ElementsAre(1));
  // A ref that isn't in the list changes nothing; 8 isn't added.
  ReplaceEntrypoint(&block, 7, 8);
  EXPECT_THAT(block.entrypoints(), ElementsAre(9, 2, 1));
}

TEST(CodeV2Blocks, EntrypointsAndDatapointsAreTheFirstBlocks) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  uint64_t other = b.AddBlock();
  b.Entrypoint(b.Literal(main, IntPrimitive(1)));
  b.Datapoint(b.Literal(main, IntPrimitive(2)));
  b.Entrypoint(b.Literal(other, IntPrimitive(3)));
  EXPECT_EQ(&Entrypoints(b.code()), &b.code().blocks(0).entrypoints());
  EXPECT_THAT(Entrypoints(b.code()), ElementsAre(main + 1));
  EXPECT_THAT(Datapoints(b.code()), ElementsAre(main + 2));
}

// ---- comparisons and datapoints ---------------------------------------------------------

TEST(ComparableLabel, FirstOperatorCharacterDecides) {
  struct Case {
    std::string label, op;
  };
  // The first character that could start an operator settles the answer, and the longer operator
  // wins there. So a>=< gives >=, while => gives nothing: its = isn't followed by another =, and
  // the > after it is no longer tried.
  const std::vector<Case> cases = {
      {"", ""},     {"==", "=="},   {"<", "<"},     {"=", ""},      {"a != b", "!="}, {"&&", "&&"},
      {"|", ""},    {"a<=b", "<="}, {"x>", ">"},    {"=>", ""},     {"!x", ""},       {"a&b", ""},
      {"||", "||"}, {">=", ">="},   {"length", ""}, {"a>=<", ">="},
  };
  for (const auto& tc : cases) {
    ComparableLabelResult r = ComparableLabel(tc.label);
    EXPECT_EQ(r.op, tc.op) << "label '" << tc.label << "'";
    EXPECT_EQ(r.found, !tc.op.empty()) << "label '" << tc.label << "'";
  }
  EXPECT_EQ(comparableOperators().size(), 8u);
}

TEST(RefDatapoints, Table) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  uint64_t list = b.Global(main, "list", types::Array(types::Int()));            // 1
  uint64_t other = b.Function(main, "length", types::Int(), list);               // 2
  uint64_t literal = b.Literal(main, IntPrimitive(3));                           // 3
  uint64_t where = b.Function(main, "where", types::Array(types::Int()), list);  // 4
  uint64_t any = b.Function(main, "$any", types::Bool(), where);                 // 5
  uint64_t eq_refs = b.Function(main, "==", types::Bool(), other, {testing::Ref(literal)});
  // Bound to a plain literal, which isn't a datapoint, though a literal named by a ref argument is
  // one, as in eq_refs.
  uint64_t eq_literals = b.Function(main, "==", types::Bool(), literal, {IntPrimitive(3)});
  // A literal of type ref does count as a binding, and it is reported itself, not the chunk it
  // points to.
  uint64_t ref_chunk = b.RefChunk(main, other);
  uint64_t eq_ref_chunk = b.Function(main, "<", types::Bool(), ref_chunk, {IntPrimitive(1)});
  uint64_t if_eq = b.Function(main, "if", types::Any(), 0, {testing::Ref(eq_refs)});
  uint64_t if_literal = b.Function(main, "if", types::Any(), 0, {IntPrimitive(1)});
  // Has a binding, but the assertion record set below takes its place as the source of datapoints.
  uint64_t asserted = b.Function(main, "!=", types::Bool(), other, {IntPrimitive(0)});
  uint64_t unbound_eq = b.Global(main, "==", types::Bool(), {IntPrimitive(0)});
  (*b.mutable_code()->mutable_assertions())[asserted].add_refs(list);
  (*b.mutable_code()->mutable_assertions())[asserted].add_refs(literal);
  // The label is an operator but the kind is PROPERTY, so the kind has to be checked as well.
  uint64_t property = b.Property(main, "==", types::Bool());
  // An "if" whose argument names no chunk has no checksum either: added by
  // hand.
  Msg if_missing_chunk;
  if_missing_chunk.set_call(Msg::FUNCTION);
  if_missing_chunk.set_id("if");
  *if_missing_chunk.mutable_function()->add_args() = testing::Ref(main + 99);
  *b.mutable_code()->mutable_blocks(0)->add_chunks() = if_missing_chunk;
  uint64_t if_missing = TailRef(b.code().blocks(0), main);

  struct Case {
    std::string name;
    uint64_t ref;
    std::vector<uint64_t> want;
  };
  // The if cases follow the first argument only when it is a ref: if_eq gives the datapoints of
  // eq_refs, chunks 2 and 3, and not eq_refs itself.
  const std::vector<Case> cases = {
      {"$any at chunk 5: the step before", any, {main + 4}},
      {"== with binding and ref argument", eq_refs, {other, literal}},
      {"== on literals", eq_literals, {}},
      {"binding is a ref literal", eq_ref_chunk, {ref_chunk}},
      {"assertion record", asserted, {list, literal}},
      {"if looks through to its first argument", if_eq, {other, literal}},
      {"if without ref argument", if_literal, {}},
      {"if referring to no chunk", if_missing, {}},
      {"no comparison", other, {}},
      {"comparison without binding", unbound_eq, {}},
      {"not a FUNCTION chunk", property, {}},
      {"a literal", literal, {}},
      {"no chunk", main + 99, {}},
      {"ref 0", 0, {}},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(RefDatapoints(b.code(), tc.ref), tc.want) << tc.name;
  }
}

// ---- types --------------------------------------------------------------------

TEST(ChunkType, DeclaredType) {
  Msg property;
  property.set_call(Msg::PROPERTY);
  property.set_id("asset");
  // With no function or primitive type set, the id is taken as the name of a resource type;
  // without id the type is any.
  EXPECT_EQ(Type(property), types::Resource("asset"));
  property.clear_id();
  EXPECT_EQ(Type(property), types::Any());

  Msg function;
  function.set_call(Msg::FUNCTION);
  function.set_id("x");
  // The sources are filled in from weakest to strongest, so each check shows the new one
  // overriding those before: id, then primitive, then function.
  function.mutable_primitive()->set_type(types::String().bytes());
  EXPECT_EQ(Type(function), types::String()) << "primitive before resource";
  function.mutable_function()->set_type(types::Int().bytes());
  EXPECT_EQ(Type(function), types::Int()) << "function before primitive";

  Msg literal = PrimitiveChunk(testing::Ref(kBlock1 + 1));
  literal.mutable_function()->set_type(types::Int().bytes());
  EXPECT_EQ(Type(literal), types::Ref()) << "a PRIMITIVE chunk is its primitive's type, no ref followed";
}

TEST(DereferencedType, V2) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  uint64_t i = b.Literal(main, IntPrimitive(1));
  uint64_t s = b.Literal(main, StringPrimitive("x"));
  // Makes a chain of two refs, to show that resolving goes on until the type isn't a ref.
  uint64_t ref_to_s = b.RefChunk(main, s);
  uint64_t asset = b.Global(main, "asset", types::Resource("asset"));
  const CodeV2& code = b.code();

  Msg no_function;
  no_function.set_call(Msg::PROPERTY);
  no_function.set_id("asset");
  Msg typed_function;
  typed_function.set_call(Msg::FUNCTION);
  // A function's declared type gives no value to follow, so ref is returned as it is.
  typed_function.mutable_function()->set_type(types::Ref().bytes());
  Msg call_with_primitive = PrimitiveChunk(testing::Ref(s));
  call_with_primitive.set_call(Msg::FUNCTION);

  struct Case {
    std::string name;
    Msg chunk;
    types::Type want;
  };
  // In the type bytes 19 starts a list, 1a a map, and 03 is a ref. The ref byte is replaced by the
  // type of the chunk named in the value and the rest stays: 19 03 with an int chunk becomes 19
  // 05, and in 1a 03 04 it is the key that is replaced, giving 1a 07 04.
  const std::vector<Case> cases = {
      {"int literal", PrimitiveChunk(IntPrimitive(1)), types::Int()},
      {"ref to a string", PrimitiveChunk(testing::Ref(s)), types::String()},
      {"ref to a ref", PrimitiveChunk(testing::Ref(ref_to_s)), types::String()},
      {"ref to a call", PrimitiveChunk(testing::Ref(asset)), types::Resource("asset")},
      {"array of ref to int", PrimitiveChunk(Typed("\x19\x03", i)), types::Type("\x19\x05")},
      {"int-keyed map of ref to string", PrimitiveChunk(Typed("\x1a\x05\x03", s)), types::Type("\x1a\x05\x07")},
      {"map key by ref", PrimitiveChunk(Typed("\x1a\x03\x04", s)), types::Type("\x1a\x07\x04")},
      {"call without function or primitive", no_function, types::Resource("asset")},
      {"function type as it stands", typed_function, types::Ref()},
      {"call carrying a primitive", call_with_primitive, types::String()},
  };
  for (const auto& tc : cases) {
    auto got = DereferencedTypeV2(tc.chunk, code);
    ASSERT_TRUE(got.ok()) << tc.name << ": " << got.error().Text();
    EXPECT_EQ(got->bytes(), tc.want.bytes()) << tc.name;
  }
}

TEST(DereferencedType, BlockType) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  uint64_t inner = b.AddBlock();
  uint64_t s = b.Literal(main, StringPrimitive("x"));
  // The entrypoint is itself a ref, and into another block, so resolving it needs the whole code
  // and not just the block.
  b.Entrypoint(b.RefChunk(inner, s));
  const CodeV2& code = b.code();
  auto one = DereferencedBlockType(code, code.blocks(1));
  ASSERT_TRUE(one.ok()) << one.error().Text();
  EXPECT_EQ(*one, types::String());

  auto none = DereferencedBlockType(code, code.blocks(0));
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, types::Block());
  b.Entrypoint(s);
  // The same ref twice counts as two entrypoints. A block with exactly one has the type of its
  // value; none or two give the block type.
  b.Entrypoint(s);
  auto two = DereferencedBlockType(b.code(), b.code().blocks(0));
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(*two, types::Block());
}

// Legacy code: refs are 1-based chunk numbers; a call chunk without function
// and primitive is any, yet a ref to one still gives its resource type.
TEST(DereferencedType, V1AndTypeString) {
  CodeV1 code;
  *code.add_code() = PrimitiveChunk(IntPrimitive(1));       // 1
  *code.add_code() = PrimitiveChunk(StringPrimitive("x"));  // 2
  Msg asset;
  asset.set_call(Msg::FUNCTION);
  asset.set_id("asset");
  *code.add_code() = asset;                            // 3
  *code.add_code() = PrimitiveChunk(testing::Ref(2));  // 4

  auto bare = DereferencedTypeV1(asset, code);
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(*bare, types::Any());
  auto to_asset = DereferencedTypeV1(PrimitiveChunk(testing::Ref(3)), code);
  ASSERT_TRUE(to_asset.ok());
  EXPECT_EQ(*to_asset, types::Resource("asset"));
  auto array = DereferencedTypeV1(PrimitiveChunk(Typed("\x19\x03", 1)), code);
  ASSERT_TRUE(array.ok());
  EXPECT_EQ(*array, types::Array(types::Int()));

  struct Case {
    vindlux::llx::Primitive p;
    std::string want;
  };
  // Ref(4) is followed through chunk 4 to chunk 2, a string. In 1a 03 19 05 chunk 3 gives the key
  // and 19 05 is the value type as written. A type byte without a name, such as 2a, is printed in
  // hex and isn't an error.
  const std::vector<Case> cases = {
      {IntPrimitive(1), "int"},
      {testing::Ref(4), "string"},
      {Typed("\x19\x03", 2), "[]string"},
      {Typed("\x1a\x04\x03", 1), "map[bool]int"},
      {Typed("\x1a\x03\x19\x05", 3), "map[asset][]int"},
      {Typed("\x1b"
             "panos",
             0),
       "panos"},
      {Typed("\x19\x19\x0f", 0), "[][]ip"},
      {Typed("\x2a", 0), "?type 0x2a?"},
  };
  for (const auto& tc : cases) {
    auto got = TypeStringV1(tc.p, code);
    ASSERT_TRUE(got.ok()) << tc.want << ": " << got.error().Text();
    EXPECT_EQ(*got, tc.want);
  }
}

// Compiled code from a host may be broken in any of these ways; each gives
// an error, never an abort or a read outside a list.
TEST(DereferencedType, MalformedCode) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  b.Literal(main, IntPrimitive(1));
  CodeV2* code = b.mutable_code();
  // The chunks go in past AddChunk, which would refuse a ref to the chunk itself or to a later
  // one, since it has no checksum yet.
  vindlux::llx::Block* block = code->mutable_blocks(0);
  // Chunk 2 refers to itself; chunks 3 and 4 to each other.
  *block->add_chunks() = PrimitiveChunk(testing::Ref(main + 2));
  *block->add_chunks() = PrimitiveChunk(testing::Ref(main + 4));
  *block->add_chunks() = PrimitiveChunk(testing::Ref(main + 3));
  *block->add_chunks() = Msg();  // 5: no primitive, so an empty type
  const std::string deep = std::string(10000, '\x19') + "\x05";
  CodeV1 legacy;
  *legacy.add_code() = PrimitiveChunk(testing::Ref(1));

  struct Case {
    std::string name;
    std::function<multierr::Error()> run;
    std::string error;
  };
  // Each helper returns a call to be run in the loop. The chunk is captured by value because the
  // parameter is gone by then; the code outlives the calls.
  auto v2 = [code](Msg chunk) { return [code, chunk] { return DereferencedTypeV2(chunk, *code).error(); }; };
  auto v1 = [&legacy](Msg chunk) { return [&legacy, chunk] { return DereferencedTypeV1(chunk, legacy).error(); }; };
  auto label = [&legacy](vindlux::llx::Primitive p) {
    return [&legacy, p] { return TypeStringV1(p, legacy).error(); };
  };
  vindlux::llx::Primitive bad_ref = testing::Ref(1);
  bad_ref.set_value("\xff");
  // Loops of refs give this error too: they are stopped by the depth limit, like a type that
  // really is that deep.
  const std::string too_deep = "type nesting is deeper than 100 levels";
  // The messages show refs both whole and split: 30064771073 is 7 * 4294967296 + 1, so block 7,
  // chunk 1. The empty type is reached in three ways: directly, through a ref to chunk 5, and as
  // the missing element type of a list.
  const std::vector<Case> cases = {
      {"missing block", v2(PrimitiveChunk(testing::Ref(uint64_t{7} << 32 | 1))),
       "cannot find chunk for ref 30064771073 (block 7, chunk 1)"},
      {"missing chunk", v2(PrimitiveChunk(testing::Ref(main + 9))),
       "cannot find chunk for ref 4294967305 (block 1, chunk 9)"},
      {"chunk 0", v2(PrimitiveChunk(testing::Ref(main))), "cannot find chunk for ref 4294967296 (block 1, chunk 0)"},
      {"self-ref", v2(PrimitiveChunk(testing::Ref(main + 2))), too_deep},
      {"mutual refs", v2(PrimitiveChunk(testing::Ref(main + 3))), too_deep},
      {"type 10,000 levels deep", v2(PrimitiveChunk(Typed(deep, 0))), too_deep},
      {"one-byte map type", v2(PrimitiveChunk(Typed("\x1a", 0))), "cannot dereference a map type without key type"},
      {"map with bool key", v2(PrimitiveChunk(Typed("\x1a\x04\x05", 0))), "Unsupported map on key type bool"},
      {"map with unknown key", v2(PrimitiveChunk(Typed("\x1a\x2a\x05", 0))), "Unsupported map on key type ?type 0x2a?"},
      {"empty type", v2(PrimitiveChunk(Typed("", 0))), "cannot dereference an empty type"},
      {"ref to an empty type", v2(PrimitiveChunk(testing::Ref(main + 5))), "cannot dereference an empty type"},
      {"list without element type", v2(PrimitiveChunk(Typed("\x19", 0))), "cannot dereference an empty type"},
      {"bad ref bytes", v2(PrimitiveChunk(bad_ref)), "Failed to read bytes into integer: 'ff'"},
      {"legacy ref 0", v1(PrimitiveChunk(testing::Ref(0))), "cannot find chunk for ref 0 in legacy code"},
      {"legacy ref past the end", v1(PrimitiveChunk(testing::Ref(2))), "cannot find chunk for ref 2 in legacy code"},
      {"legacy self-ref", v1(PrimitiveChunk(testing::Ref(1))), too_deep},
      {"legacy label, type too deep", label(Typed(deep, 0)), too_deep},
      {"legacy label, one-byte map", label(Typed("\x1a", 0)), "cannot dereference a map type without key type"},
      {"block type of a missing entrypoint chunk",
       [code] {
         // This block stands outside the code. Its entrypoint's chunk number 3 is looked up among
         // its own chunks, of which it has none, although block 1 of the code does have a chunk 3.
         vindlux::llx::Block broken;
         broken.add_entrypoints(kBlock1 + 3);
         return DereferencedBlockType(*code, broken).error();
       },
       "cannot find chunk 3 of the block for its entrypoint"},
  };
  for (const auto& tc : cases) {
    multierr::Error err = tc.run();
    ASSERT_TRUE(err) << tc.name;
    EXPECT_THAT(err.Text(), HasSubstr(tc.error)) << tc.name;
  }
}

}  // namespace
}  // namespace llx
