/*
 * Pins the checksums of chunks, primitives, blocks and whole code for the current and the legacy
 * format. Most tests build code with CodeBuilder, spell out by hand the byte stream a chunk should
 * give, and compare its hash with the checksum stored in the code. Chunk checksums are base64 of a
 * 64-byte digest; block and code checksums are folded from them with a shorter hash. A chunk's
 * stream takes in the stored checksums of the refs it names, so those chunks must be added first.
 */
#include "llx/code_checksum.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <string>
#include <vector>

#include <google/protobuf/util/message_differencer.h>

#include "checksums/checksums.h"
#include "llx/code.h"
#include "llx/primitive.h"
#include "llx/testing/code_builder.h"
#include "utils/base64/base64.h"

namespace llx {
namespace {

using std::string_literals::operator""s;
using testing::BlockArg;
using testing::CodeBuilder;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Ref;
using vindlux::llx::CodeV1;
using vindlux::llx::CodeV2;
using Msg = vindlux::llx::Chunk;

// The chunk checksum of a byte stream, hashed in one go.
std::string Blake(const std::string& stream) {
  unsigned char digest[64];
  unsigned int n = 0;
  EXPECT_EQ(EVP_Digest(stream.data(), stream.size(), digest, &n, EVP_blake2b512(), nullptr), 1);
  return base64::StdEncoding(std::string_view(reinterpret_cast<const char*>(digest), n));
}

// Makes a chunk without adding it to any code, so it may name refs that AddChunk would refuse.
// Binding 0 means no binding.
Msg Call(Msg::Call call, std::string id, std::string type, uint64_t binding,
         std::vector<vindlux::llx::Primitive> args) {
  Msg c;
  c.set_call(call);
  c.set_id(std::move(id));
  c.mutable_function()->set_type(std::move(type));
  c.mutable_function()->set_binding(binding);
  for (auto& a : args) *c.mutable_function()->add_args() = std::move(a);
  return c;
}

// The Part's fixed values, checked against Python's hashlib and openssl dgst.
TEST(CodeChecksum, Golden) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  EXPECT_EQ(checksum(b.code().blocks(0), b.code()), "JSMihOSc8ss=") << "the empty input: the offset basis";
  uint64_t five = b.Literal(main, IntPrimitive(5));
  EXPECT_EQ(b.Checksum(five),
            "lQnOQKyS1o6uLDWnUrhAD9z+W2yjp1K0uub4Wjk7QDU+JUvI8TBBN4BeGBvWb62NYa6AevXBh2/H54CPoH4oXQ==");
  // The id is empty, so the stream starts with the kind as four little-endian bytes, 0 for
  // PRIMITIVE. Then come type byte 05 for int and value 0a, as 5 is stored as a zigzag varint: 5 *
  // 2 = 10. The s suffix keeps the zero bytes.
  EXPECT_EQ(b.Checksum(five), Blake("\0\0\0\0\x05\x0a"s));
  EXPECT_EQ(checksum(b.code().blocks(0), b.code()), "JSMihOSc8ss=") << "still no entrypoint";
  b.Entrypoint(five);
  EXPECT_EQ(checksum(b.code().blocks(0), b.code()), "MrX0GSVONzI=");
  EXPECT_EQ(b.Finish()->id(), "KQk6XeaJks0=");
}

// Id, kind, function type, binding checksum and argument bytes, one after
// the other with nothing between them.
TEST(CodeChecksum, ChunkStreams) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  uint64_t five = b.Literal(main, IntPrimitive(5));
  const std::string& s5 = b.Checksum(five);
  uint64_t fn = b.Function(main, "+", types::Int(), five, {Ref(five), IntPrimitive(1)});
  // Id, kind 1 for FUNCTION and result type come first, then the binding's checksum and the
  // arguments. Binding and first argument both name the literal 5, hence s5 twice; the literal 1
  // adds its own bytes, type 05 and zigzag value 02.
  EXPECT_EQ(b.Checksum(fn), Blake("+\x01\0\0\0\x05"s + s5 + s5 + "\x05\x02"));
  uint64_t prop = b.Property(main, "name", types::String());
  EXPECT_EQ(b.Checksum(prop), Blake("name\x02\0\0\0\x07"s));
  uint64_t global = b.Global(main, "asset", types::Resource("asset"));
  // The literal is split because a hex escape takes in all hex digits that follow, and the a of
  // asset is one.
  EXPECT_EQ(b.Checksum(global), Blake("asset\x01\0\0\0\x1b"
                                      "asset"s));

  // The lower-case checksumV2 gives the raw, unhashed bytes of the function part: type, binding
  // and arguments, without id and kind.
  auto fn_bytes = checksumV2(Chunk(b.code(), fn)->function(), b.code());
  ASSERT_TRUE(fn_bytes.ok());
  EXPECT_EQ(*fn_bytes, "\x05"s + s5 + s5 + "\x05\x02");

  // FUNCTION and PROPERTY differ only in the kind bytes.
  Msg as_function = Call(Msg::FUNCTION, "x", types::Int().bytes(), 0, {});
  Msg as_property = as_function;
  as_property.set_call(Msg::PROPERTY);
  EXPECT_NE(*ChecksumV2(as_function, b.code()), *ChecksumV2(as_property, b.code()));
  EXPECT_EQ(*ChecksumV2(as_property, b.code()), Blake("x\x02\0\0\0\x05"s));
}

TEST(CodeChecksum, SameLiteralSameChecksumInAnyBlock) {
  CodeBuilder b;
  uint64_t one = b.AddBlock();
  uint64_t two = b.AddBlock();
  // The pad moves the first 42 to chunk 2 while the other is chunk 1 of its block, so the two refs
  // differ in both halves.
  b.Literal(one, StringPrimitive("pad"));
  uint64_t a = b.Literal(one, IntPrimitive(42));
  uint64_t c = b.Literal(two, IntPrimitive(42));
  EXPECT_NE(a & 0xffffffff, c & 0xffffffff);
  EXPECT_EQ(b.Checksum(a), b.Checksum(c));
  EXPECT_NE(b.Checksum(a), b.Checksum(one + 1));
}

TEST(CodeChecksum, PrimitiveBytes) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  uint64_t inner = b.AddBlock();
  uint64_t five = b.Literal(main, IntPrimitive(5));
  // With an entrypoint, the inner block's checksum isn't just the one that a block without
  // entrypoints would have.
  b.Entrypoint(b.Literal(inner, BoolPrimitive(true)));
  const CodeV2& code = b.code();

  vindlux::llx::Primitive map;
  map.set_type(types::Map(types::String(), types::Int()).bytes());
  (*map.mutable_map())["b"] = IntPrimitive(2);
  (*map.mutable_map())["a"] = IntPrimitive(1);
  (*map.mutable_map())["c"];  // an entry without primitive adds its key only
  // The element type is given as int, so the list starts with 19 05 even though its second element
  // is a ref, which adds its chunk's stored text.
  vindlux::llx::Primitive list = ArrayPrimitive({IntPrimitive(1), Ref(five)}, types::Int());

  struct Case {
    std::string name;
    vindlux::llx::Primitive p;
    std::string want;
  };
  // The map gives its type, 1a 07 05, then each key followed by its value's bytes: a with 05 02
  // for 1, b with 05 04 for 2. Keys went in as b, a, c, and a protobuf map has no fixed order, so
  // they must be sorted.
  const std::vector<Case> cases = {
      {"map keys ascending", map,
       "\x1a\x07\x05"
       "a\x05\x02"
       "b\x05\x04"
       "c"s},
      {"ref: the stored text", Ref(five), b.Checksum(five)},
      {"function ref: the block text", BlockArg(inner), checksum(code.blocks(1), code)},
      {"list: type, value, elements", list, "\x19\x05\x05\x02"s + b.Checksum(five)},
      {"string", StringPrimitive("hi"), "\x07hi"},
  };
  for (const auto& tc : cases) {
    auto got = checksumV2(tc.p, code);
    ASSERT_TRUE(got.ok()) << tc.name << ": " << got.error().Text();
    EXPECT_EQ(*got, tc.want) << tc.name;
  }
}

TEST(CodeChecksum, CodeIdFoldsBlocksThenAssertedRefsInOrder) {
  auto build = [](bool reversed) {
    CodeBuilder b;
    uint64_t main = b.AddBlock();
    uint64_t other = b.AddBlock();
    uint64_t x = b.Entrypoint(b.Literal(main, IntPrimitive(1)));
    uint64_t y = b.Entrypoint(b.Literal(other, IntPrimitive(2)));
    auto* assertions = b.mutable_code()->mutable_assertions();
    // Only the order of insertion differs between the two builds. A protobuf map promises no
    // iteration order, so the id must come from the sorted refs.
    if (reversed) {
      (*assertions)[y];
      (*assertions)[x];
    } else {
      (*assertions)[x];
      (*assertions)[y];
    }
    return b;
  };
  CodeBuilder forward = build(false);
  CodeBuilder backward = build(true);
  const CodeV2& code = forward.code();
  std::string want = checksums::Fast()
                         .Add(checksum(code.blocks(0), code))
                         .Add(checksum(code.blocks(1), code))
                         .Add(forward.Checksum(uint64_t{1} << 32 | 1))
                         .Add(forward.Checksum(uint64_t{2} << 32 | 1))
                         .String();
  EXPECT_EQ(checksum(code), want);
  EXPECT_EQ(forward.Finish()->id(), want);
  EXPECT_EQ(backward.Finish()->id(), want);

  CodeBuilder plain = build(false);
  plain.mutable_code()->clear_assertions();
  std::string without = plain.Finish()->id();
  EXPECT_NE(without, want);
  (*plain.mutable_code()->mutable_assertions())[uint64_t{1} << 32 | 1];
  // The record just added is empty, so the difference comes from the checksum of the ref used as
  // its key.
  EXPECT_NE(plain.Finish()->id(), without) << "an assertion on a ref with a checksum changes the id";
}

TEST(CodeBundleChecksums, ListsAndFilter) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  uint64_t x = b.Literal(main, IntPrimitive(1));
  uint64_t y = b.Literal(main, IntPrimitive(2));
  b.Entrypoint(x);
  b.Entrypoint(x);
  // No chunk 9 exists. Its place in the list is kept with an empty text instead of being dropped,
  // and the repeated x stays twice.
  b.Entrypoint(main + 9);
  b.Datapoint(y);
  vindlux::llx::CodeBundle bundle;
  *bundle.mutable_code_v2() = *b.Finish();
  const std::string &sx = b.Checksum(x), &sy = b.Checksum(y);

  EXPECT_THAT(EntrypointChecksums(bundle), ElementsAre(sx, sx, ""));
  EXPECT_THAT(DatapointChecksums(bundle), ElementsAre(sy));
  EXPECT_THAT(CodepointChecksums(bundle), ElementsAre(sx, sx, "", sy));

  vindlux::llx::CodeBundle no_code;
  EXPECT_TRUE(CodepointChecksums(no_code).empty());
  vindlux::llx::CodeBundle no_blocks;
  // Setting the id makes code_v2 present but leaves it without a first block, whose lists would
  // otherwise be read.
  no_blocks.mutable_code_v2()->set_id("x");
  EXPECT_TRUE(EntrypointChecksums(no_blocks).empty());
  EXPECT_TRUE(DatapointChecksums(no_blocks).empty());

  auto result = std::make_shared<const RawResult>(RawResult{NilData(), sx, 0});
  // sx is a codepoint with a result and stays. The other two go: unrelated names no codepoint, and
  // sy is a codepoint whose result is null.
  RawResultMap results = {{sx, result}, {"unrelated", result}, {sy, nullptr}};
  RawResultMap filtered = FilterResults(bundle, results);
  ASSERT_EQ(filtered.size(), 1u);
  EXPECT_EQ(filtered.at(sx), result);
  EXPECT_EQ(results.size(), 3u);
  EXPECT_TRUE(FilterResults(no_code, results).empty());
}

TEST(CodeChecksum, LegacyIgnoresBindingAndNamesFunctionsById) {
  CodeV1 code;
  (*code.mutable_checksums())[1] = "one";
  code.add_functions()->set_id("first");
  code.add_functions()->set_id("second");
  // Binding 7 has no entry in checksums, yet this isn't an error because legacy checksums leave
  // the binding out. Function numbers are 1-based, so 2 names the second function and adds its id.
  Msg bound = Call(Msg::FUNCTION, "x", types::Int().bytes(), 7, {Ref(1), FunctionPrimitive(2)});
  Msg unbound = bound;
  unbound.mutable_function()->set_binding(0);

  auto got = ChecksumV1(bound, code);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(*got, Blake("x\x01\0\0\0\x05"
                        "one"
                        "second"s));
  EXPECT_EQ(*ChecksumV1(unbound, code), *got);
}

// Broken code gives errors and AddChunk changes nothing on them.
TEST(CodeChecksum, MalformedCode) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  uint64_t five = b.Literal(main, IntPrimitive(5));
  const CodeV2 code = b.code();
  CodeV1 legacy;
  legacy.add_functions()->set_id("only");

  vindlux::llx::Primitive bad_ref = Ref(five);
  // A varint byte with its top bit set promises another byte, and none follows.
  bad_ref.set_value("\x80");
  vindlux::llx::Primitive no_bytes = BlockArg(main);
  no_bytes.clear_value();
  vindlux::llx::Primitive deep = IntPrimitive(1);
  // Wraps the value 200 times, in maps and arrays by turns, so the limit of 100 levels is passed
  // with both kinds of container on the way.
  for (int i = 0; i < 200; i++) {
    vindlux::llx::Primitive outer;
    outer.set_type(i % 2 ? types::Array(types::Int()).bytes() : types::Map(types::String(), types::Int()).bytes());
    if (i % 2) {
      *outer.add_array() = std::move(deep);
    } else {
      (*outer.mutable_map())["k"] = std::move(deep);
    }
    deep = std::move(outer);
  }
  const std::string no_variable =
      "llx> cannot compute checksum for primitive, it doesn't seem to reference a variable on the stack";

  struct Case {
    std::string name;
    Msg chunk;
    std::string error;
  };
  // The block holds chunk 1 only, so main + 2 has no checksum. Cases with binding 0 skip the
  // binding and fail in the arguments.
  const std::vector<Case> cases = {
      {"binding without checksum", Call(Msg::FUNCTION, "x", "\x05", main + 2, {}),
       "cannot compute checksum for chunk, it doesn't seem to reference a function on the stack"},
      {"ref argument without checksum", Call(Msg::FUNCTION, "x", "\x05", five, {Ref(main + 2)}), no_variable},
      {"ref 0", Call(Msg::FUNCTION, "x", "\x05", 0, {Ref(0)}), no_variable},
      {"function ref to no block", Call(Msg::FUNCTION, "x", "\x05", 0, {BlockArg(uint64_t{9} << 32)}),
       "cannot compute checksum for primitive, it references block 9 that the code doesn't have"},
      {"bad ref bytes", Call(Msg::FUNCTION, "x", "\x05", 0, {bad_ref}), "Failed to read bytes into integer: '80'"},
      {"function ref without bytes", Call(Msg::FUNCTION, "x", "\x05", 0, {no_bytes}),
       "Failed to read bytes into integer: ''"},
      {"primitive 200 levels deep", Call(Msg::FUNCTION, "x", "\x05", 0, {deep}),
       "cannot compute checksum for primitive, value nesting is deeper than 100 levels"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto got = ChecksumV2(tc.chunk, code);
    ASSERT_FALSE(got.ok());
    EXPECT_THAT(got.error().Text(), HasSubstr(tc.error));

    CodeV2 grown = code;
    multierr::Error err = AddChunk(grown.mutable_blocks(0), &grown, main, tc.chunk);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), got.error().Text());
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(grown, code));
  }

  CodeV2 grown = code;
  // A placeholder has a type but no value. For type ref the checksum needs the ref's bytes, so
  // this fails, while a placeholder of type string succeeds. The comparison below also covers the
  // block's count of parameters.
  multierr::Error err = AddArgumentPlaceholder(grown.mutable_blocks(0), &grown, main, types::Ref(), "arg");
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(), HasSubstr("Failed to read bytes into integer"));
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(grown, code));

  struct LegacyCase {
    std::string name;
    vindlux::llx::Primitive p;
    std::string error;
  };
  const std::vector<LegacyCase> legacy_cases = {
      {"legacy ref without checksum", Ref(1), no_variable},
      {"legacy function 0", FunctionPrimitive(0),
       "cannot compute checksum for primitive, it references function 0 that the code doesn't have"},
      {"legacy function past the end", FunctionPrimitive(2),
       "cannot compute checksum for primitive, it references function 2 that the code doesn't have"},
  };
  for (const auto& tc : legacy_cases) {
    auto got = ChecksumV1(Call(Msg::FUNCTION, "x", "\x05", 0, {tc.p}), legacy);
    ASSERT_FALSE(got.ok()) << tc.name;
    EXPECT_EQ(got.error().Text(), tc.error) << tc.name;
  }
}

}  // namespace
}  // namespace llx
