// The codec's decoder against the bytes a host's decoder refuses.
#include "providers-sdk/v1/plugin/transport/codec.h"

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "plugin.pb.h"

namespace {

namespace v1 = ::vindlux::providers::v1;

TEST(CodecUnmarshal, DefinedFieldWithAnotherWireTypeFails) {
  struct Case {
    const char* name;
    std::string bytes;
    const google::protobuf::Descriptor* type;
    std::string text;
  };
  const Case cases[] = {
      // A HeartbeatReq's interval read as a ParseCLIReq: field 1 is the
      // connector, a string.
      {"top level", std::string("\x08\x80\x94\xeb\xdc\x03", 6), v1::ParseCLIReq::descriptor(),
       "proto: wrong wireType = 0 for field Connector"},
      // An argument primitive whose type arrives as a varint.
      {"nested in a map value", std::string("\x32\x07\x0a\x01x\x12\x02\x08\x05", 10), v1::DataReq::descriptor(),
       "proto: wrong wireType = 0 for field Type"},
      // The connection as a fixed 32-bit value.
      {"fixed width", std::string("\x0d\x01\x00\x00\x00", 5), v1::DisconnectReq::descriptor(),
       "proto: wrong wireType = 5 for field Connection"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<google::protobuf::Message> m(
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(c.type)->New());
    multierr::Error err = plugin::transport::codec::Unmarshal(c.bytes, m.get());
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), c.text);
    EXPECT_EQ(m->ByteSizeLong(), 0u);
  }
}

TEST(CodecUnmarshal, UndefinedFieldsAreKept) {
  v1::DisconnectReq want;
  want.set_connection(7);
  std::string bytes = want.SerializeAsString();
  bytes += std::string("\xa0\x06\x01", 3);  // field 100, varint 1
  v1::DisconnectReq got;
  ASSERT_FALSE(plugin::transport::codec::Unmarshal(bytes, &got));
  EXPECT_EQ(got.connection(), 7u);
  EXPECT_EQ(got.SerializeAsString(), bytes);
}

// A string that is not UTF-8 takes the slower path; a map entry read there
// keeps its key and value only, as on the usual path.
TEST(CodecUnmarshal, MapEntryKeepsKeyAndValueOnlyWhenNotUtf8) {
  const std::string entry = std::string("\x2a\x01z", 3) +            // field 5: not an entry field
                            std::string("\x0a\x01k", 3) +            // key
                            std::string("\x12\x03\x0a\x01\x07", 5);  // value: a string primitive
  for (std::string connector : {std::string("ok"), std::string("bad\xfe")}) {
    SCOPED_TRACE(connector);
    std::string bytes = "\x0a" + std::string(1, static_cast<char>(connector.size())) + connector + "\x1a" +
                        std::string(1, static_cast<char>(entry.size())) + entry;
    v1::ParseCLIReq got;
    ASSERT_FALSE(plugin::transport::codec::Unmarshal(bytes, &got));
    v1::ParseCLIReq want;
    want.set_connector(connector);
    (*want.mutable_flags())["k"].set_type("\x07");
    std::string diff;
    google::protobuf::util::MessageDifferencer d;
    d.ReportDifferencesToString(&diff);
    EXPECT_TRUE(d.Compare(want, got)) << diff;
  }
}

// On the same path, a key that comes twice holds the last value, and only
// once, whichever way the map is read.
TEST(CodecUnmarshal, RepeatedMapKeyKeepsLastValueWhenNotUtf8) {
  auto entry = [](char type) { return std::string("\x1a\x08\x0a\x01k\x12\x03\x0a\x01", 9) + type; };
  std::string bytes = std::string(
                          "\x0a\x04"
                          "bad\xfe",
                          6) +
                      entry('\x05') + entry('\x07');
  v1::ParseCLIReq got;
  ASSERT_FALSE(plugin::transport::codec::Unmarshal(bytes, &got));
  v1::ParseCLIReq want;
  want.set_connector("bad\xfe");
  (*want.mutable_flags())["k"].set_type("\x07");
  std::string diff;
  google::protobuf::util::MessageDifferencer d;
  d.ReportDifferencesToString(&diff);
  EXPECT_TRUE(d.Compare(want, got)) << diff;
  ASSERT_EQ(got.flags().size(), 1u);
  EXPECT_EQ(got.flags().at("k").type(), "\x07");
}

}  // namespace
