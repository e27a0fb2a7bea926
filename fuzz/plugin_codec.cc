// The plugin protocol's messages as the gRPC codec decodes them: every
// request the provider service receives, and the callback replies it reads
// (ResourceData, DataRes), from one buffer and from a buffer in several
// slices; then the values they carry, as the runtime converts them.
//
// Invariants: nothing aborts or throws; the two decode paths agree; a
// message that decodes encodes to bytes without decode problem that decode
// to an equal message; a failed decode leaves the message empty and has a
// text; UTF-8 clean-up gives valid UTF-8 and keeps valid text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/util/message_differencer.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/slice.h>

#include "fuzz_check.h"
#include "llx/convert.h"
#include "plugin.pb.h"
#include "providers-sdk/v1/plugin/grpc_provider.h"
#include "providers-sdk/v1/plugin/transport/codec.h"

namespace {

namespace v1 = ::vindlux::providers::v1;
using google::protobuf::util::MessageDifferencer;
namespace codec = plugin::transport::codec;

const bool kQuiet = fuzz::Quiet();

std::string Flatten(const grpc::ByteBuffer& b) {
  std::vector<grpc::Slice> slices;
  FUZZ_CHECK(b.Dump(&slices).ok(), "cannot read an encoded buffer");
  std::string out;
  for (const auto& s : slices) out.append(reinterpret_cast<const char*>(s.begin()), s.size());
  return out;
}

// The differences between two messages, for failure texts.
std::string Diff(const google::protobuf::Message& a, const google::protobuf::Message& b) {
  std::string out;
  MessageDifferencer d;
  d.ReportDifferencesToString(&out);
  d.Compare(a, b);
  return out;
}

void Values(const v1::DataReq& m) {
  for (const auto& [k, p] : m.args()) (void)llx::PrimitiveRawData(p);
}
void Values(const v1::ParseCLIReq& m) {
  for (const auto& [k, p] : m.flags()) (void)llx::PrimitiveRawData(p);
}
void Values(const v1::ResourceData& m) {
  for (const auto& [k, r] : m.fields()) (void)llx::ResultRawData(&r);
}
void Values(const v1::StoreReq& m) {
  for (const auto& rd : m.resources()) Values(rd);
}
void Values(v1::DataRes& m) {
  plugin::SanitizeDataRes(&m);
  FUZZ_CHECK(fuzz::ValidUTF8(m.error()), "a sanitised error is not UTF-8: " + fuzz::Show(m.error()));
  if (m.has_data()) (void)llx::PrimitiveRawData(m.data());
}
void Values(const google::protobuf::Message&) {}

template <class M>
void Decode(std::string_view bytes, const grpc::ByteBuffer& sliced) {
  M m;
  multierr::Error err = codec::Unmarshal(bytes, &m);
  M from_buffer;
  multierr::Error buffer_err = codec::Unmarshal(sliced, &from_buffer);
  FUZZ_CHECK(static_cast<bool>(err) == static_cast<bool>(buffer_err), "the decode paths disagree");
  if (err) {
    FUZZ_CHECK(!err.Text().empty(), "a decode failure without text");
    FUZZ_CHECK(m.ByteSizeLong() == 0, "a failed decode left fields set");
    FUZZ_CHECK(codec::RequestDecodeStatus(err).error_code() == grpc::StatusCode::INTERNAL, "decode status");
    return;
  }
  FUZZ_CHECK(err.Text() == buffer_err.Text(), "the decode paths disagree in text");
  FUZZ_CHECK(MessageDifferencer::Equals(m, from_buffer),
             "the decode paths give different messages: " + Diff(m, from_buffer));

  grpc::ByteBuffer out;
  multierr::Error enc = codec::Marshal(m, &out);
  FUZZ_CHECK(!enc, "a decoded message does not encode: " + enc.Text());
  std::string encoded = Flatten(out);
  std::string problem = codec::DecodeProblem(encoded, M::descriptor());
  FUZZ_CHECK(problem.empty(), "an encoded message has a decode problem: " + problem);
  M back;
  multierr::Error again = codec::Unmarshal(encoded, &back);
  FUZZ_CHECK(!again, "an encoded message does not decode: " + again.Text());
  FUZZ_CHECK(MessageDifferencer::Equals(m, back), "an encoded message decodes to another: " + Diff(m, back));
  Values(m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // The same bytes in up to three slices.
  std::vector<grpc::Slice> slices;
  size_t cut1 = size / 3, cut2 = 2 * size / 3;
  for (auto [from, to] : {std::pair{size_t{0}, cut1}, std::pair{cut1, cut2}, std::pair{cut2, size}}) {
    if (to > from) slices.emplace_back(data + from, to - from);
  }
  grpc::ByteBuffer sliced(slices.data(), slices.size());

  Decode<v1::HeartbeatReq>(bytes, sliced);
  Decode<v1::ParseCLIReq>(bytes, sliced);
  Decode<v1::ConnectReq>(bytes, sliced);
  Decode<v1::DisconnectReq>(bytes, sliced);
  Decode<v1::ShutdownReq>(bytes, sliced);
  Decode<v1::DataReq>(bytes, sliced);
  Decode<v1::StoreReq>(bytes, sliced);
  Decode<v1::ResourceData>(bytes, sliced);
  Decode<v1::DataRes>(bytes, sliced);

  std::string clean = plugin::SanitizeUtf8(bytes);
  FUZZ_CHECK(fuzz::ValidUTF8(clean), "SanitizeUtf8 gives text that is not UTF-8");
  if (fuzz::ValidUTF8(bytes)) FUZZ_CHECK(clean == bytes, "SanitizeUtf8 changed valid text");
  FUZZ_CHECK(plugin::SanitizeUtf8(clean) == clean, "SanitizeUtf8 is not idempotent");
  return 0;
}
