/*
 * Checks the codec in both directions: messages are encoded into gRPC byte buffers and decoded
 * back, and handwritten wire bytes are decoded to see which are kept and which error text the
 * others give. The helpers Bytes and Buffer convert between strings and byte buffers, so
 * expectations can be written as plain bytes. An error object is true when it holds an error, so
 * ASSERT_FALSE around a codec call means that the call succeeded. The tests share no state and can
 * run in any order.
 */
#include "providers-sdk/v1/plugin/transport/codec.h"

#include <gtest/gtest.h>

#include "llx.pb.h"
#include "plugin.pb.h"
#include "plugin/grpc_broker.pb.h"

namespace plugin::transport::codec {
namespace {

using vindlux::providers::v1::ConnectReq;
using vindlux::providers::v1::DataReq;
using vindlux::providers::v1::DataRes;
using vindlux::providers::v1::ShutdownReq;

// Joins the slices in order, so the result does not depend on how the buffer is divided. EXPECT is
// used since gtest's ASSERT macros cannot appear in a function that returns a value.
std::string Bytes(const grpc::ByteBuffer& bb) {
  std::vector<grpc::Slice> slices;
  EXPECT_TRUE(bb.Dump(&slices).ok());
  std::string out;
  for (const auto& s : slices) out.append(reinterpret_cast<const char*>(s.begin()), s.size());
  return out;
}

grpc::ByteBuffer Buffer(const std::string& bytes) {
  grpc::Slice s(bytes);
  return grpc::ByteBuffer(&s, 1);
}

TEST(Codec, MarshalGivesOneBufferOfTheExactSize) {
  grpc::ByteBuffer empty;
  ASSERT_FALSE(Marshal(ShutdownReq(), &empty));
  std::vector<grpc::Slice> slices;
  ASSERT_TRUE(empty.Dump(&slices).ok());
  // An empty message still gives one slice, of length zero, rather than a buffer with no slices.
  ASSERT_EQ(slices.size(), 1u);
  EXPECT_EQ(slices[0].size(), 0u);

  // With a one-byte tag and a two-byte length, 1021 characters encode to exactly 1024 bytes and
  // 1022 to 1025, so the two middle sizes fall on either side of the mark.
  for (size_t n : {1000u, 1021u, 1022u, 5000u}) {  // around the 1024-byte mark and above it
    DataRes res;
    res.set_error(std::string(n, 'e'));
    grpc::ByteBuffer bb;
    ASSERT_FALSE(Marshal(res, &bb));
    ASSERT_TRUE(bb.Dump(&slices).ok());
    ASSERT_EQ(slices.size(), 1u);
    EXPECT_EQ(bb.Length(), res.ByteSizeLong());
    DataRes back;
    ASSERT_FALSE(Unmarshal(bb, &back));
    EXPECT_EQ(back.error(), res.error());
  }
}

TEST(Codec, DecoderTexts) {
  struct Case {
    // Inputs holding a zero byte are built with an explicit length, because a plain literal would
    // end at that byte. Others are split after an escape so that following letters such as "ab"
    // are not read as more hex digits.
    std::string bytes;
    const google::protobuf::Descriptor* type;
    std::string text;
  };
  const auto* connect = ConnectReq::descriptor();
  const auto* data = DataReq::descriptor();
  // A tag byte is the field number times 8 plus the wire type: 0x4e is 78, which is field 9 with
  // wire type 6. Where an input breaks several rules, the text also pins which is checked first:
  // 0x04 has field number 0, yet is reported as a stray end of group.
  const Case cases[] = {
      {std::string("\x00", 1), connect, "proto: ConnectReq: illegal tag 0 (wire type 0)"},
      {std::string("\x02\x00", 2), data, "proto: DataReq: illegal tag 0 (wire type 2)"},
      {"\x04", data, "proto: DataReq: wiretype end group for non-group"},
      {"\x1a\x05"
       "ab",
       data, "unexpected EOF"},
      {"\x08", data, "unexpected EOF"},
      {"\x88", data, "unexpected EOF"},
      {std::string(10, '\xff') + "\x01", data, "proto: integer overflow"},
      {"\x1a" + std::string(9, '\xff') + "\x01", data, "proto: negative length found during unmarshaling"},
      {"\x4e", data, "proto: illegal wireType 6"},
      {"\x4f", data, "proto: illegal wireType 7"},
      // A field inside a nested message names the nested type.
      {std::string("\x1a\x01\x00", 3), connect, "proto: Asset: illegal tag 0 (wire type 0)"},
      // Inside a map entry's value.
      {std::string("\x32\x05\x12\x03\x1a\x01\x00", 7), data, "proto: Primitive: illegal tag 0 (wire type 0)"},
      // Unknown fields (DataReq has no field 7), skipped by their wire type.
      {"\x39" + std::string(7, 'x'), data, "unexpected EOF"},
      {"\x3d"
       "abc",
       data, "unexpected EOF"},
      {"\x3a\x05"
       "ab",
       data, "unexpected EOF"},
      {"\x3a" + std::string(9, '\xff') + "\x01", data, "proto: negative length found during unmarshaling"},
      {"\x3b\x08\x01", data, "unexpected EOF"},
      {"\x3b\x39"
       "abc\x3c",
       data, "unexpected EOF"},
      {"\x3b\x3b\x3c", data, "unexpected EOF"},
      {"\x3b\x3f\x3c", data, "proto: illegal wireType 7"},
      // An unknown field of a map entry that ends a group never begun.
      {"\x32\x01\x1c", data, "proto: unexpected end of group"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeProblem(c.bytes, c.type), c.text) << c.text;
    // Only these cases are also decoded for real, since the message below is a DataReq; the
    // ConnectReq cases go through DecodeProblem alone.
    if (c.type == data) {
      DataReq m;
      multierr::Error err = Unmarshal(c.bytes, &m);
      ASSERT_TRUE(err) << c.text;
      EXPECT_EQ(err.Text(), c.text);
      EXPECT_EQ(RequestDecodeStatus(err).error_code(), grpc::StatusCode::INTERNAL);
      EXPECT_EQ(RequestDecodeStatus(err).error_message(), "grpc: error unmarshalling request: " + c.text);
    }
  }
  // No bytes at all are a valid message whose fields are all at their defaults.
  EXPECT_EQ(DecodeProblem("", data), "");
  EXPECT_EQ(DecodeProblem("\x1a\x02"
                          "ok"
                          "\x08\x01",
                          data),
            "");
  // Groups of the unknown field nest: each 0x3c closes the innermost open one, so the first ends
  // the inner group and the second the outer. The varint field after them shows that reading
  // resumes at the right byte.
  EXPECT_EQ(DecodeProblem("\x3b\x3b\x39"
                          "12345678"
                          "\x3c\x3a\x01"
                          "x"
                          "\x3c"
                          "\x08\x01",
                          data),
            "");
}

TEST(Codec, StringsThatAreNotUtf8AreKept) {
  DataReq in;
  in.set_connection(7);
  // The bad bytes sit in a plain field and in a map key, while the connection and the "plain"
  // entry are valid, so the test also shows that a bad string does not disturb its neighbours.
  in.set_resource("re\xffs");
  (*in.mutable_args())["k\xfe"].set_value("v");
  (*in.mutable_args())["plain"].set_type("\x07");
  std::string bytes;
  ASSERT_TRUE(in.SerializeToString(&bytes));

  DataReq out;
  multierr::Error err = Unmarshal(Buffer(bytes), &out);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(out.connection(), 7u);
  EXPECT_EQ(out.resource(), "re\xffs");
  ASSERT_EQ(out.args().size(), 2u);
  EXPECT_EQ(out.args().at("k\xfe").value(), "v");
  EXPECT_EQ(out.args().at("plain").type(), "\x07");
}

TEST(Codec, UnknownFieldsSurviveARoundTrip) {
  // Field 99 inside the asset and field 300 at the top: neither is defined.
  std::string asset = std::string("\x1a\x01x", 3) + "\x98\x06\x05";  // name "x", field 99 = 5
  // Field 300 with wire type 2 has the tag 300 * 8 + 2 = 2402, written as the varint 0xe2 0x12,
  // and its length is zero. The asset is 6 bytes long, so a single byte is enough for its length.
  std::string bytes = "\x1a" + std::string(1, static_cast<char>(asset.size())) + asset + std::string("\xe2\x12\x00", 3);
  ConnectReq req;
  multierr::Error err = Unmarshal(bytes, &req);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(req.asset().name(), "x");
  EXPECT_EQ(req.callback_server(), 0u);
  grpc::ByteBuffer bb;
  ASSERT_FALSE(Marshal(req, &bb));
  // Byte equality works because the input puts each unknown field after the known ones of its
  // message, which is where the encoder writes them.
  EXPECT_EQ(Bytes(bb), bytes);
}

TEST(Codec, DeepNestingIsRefusedWithoutExhaustingTheStack) {
  std::string bytes;
  // Built from the innermost level outwards, because each level begins with the length of
  // everything inside it.
  for (int i = 0; i < 2000; ++i) {
    // Primitive.array (field 3) holding the previous level.
    std::string level = "\x1a";
    size_t n = bytes.size();
    // Writes the length as a varint, low seven bits first, with the high bit marking that more
    // follow: 300 becomes 0xac 0x02.
    while (n >= 0x80) {
      level.push_back(static_cast<char>((n & 0x7f) | 0x80));
      n >>= 7;
    }
    level.push_back(static_cast<char>(n));
    bytes = level + bytes;
  }
  vindlux::llx::Primitive p;
  multierr::Error err = Unmarshal(bytes, &p);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "proto: Primitive: nesting too deep");
}

TEST(Codec, MessagesOfThePluginProtocolServices) {
  ::plugin::ConnInfo info;
  info.set_service_id(3);
  info.mutable_knock()->set_knock(true);
  grpc::ByteBuffer bb;
  ASSERT_FALSE(Marshal(info, &bb));
  // Only the fields that were set appear: the service id takes two bytes, and the nested knock
  // takes a tag, a length of 2 and its two bytes.
  EXPECT_EQ(Bytes(bb), std::string("\x08\x03\x22\x02\x08\x01", 6));
}

}  // namespace
}  // namespace plugin::transport::codec
