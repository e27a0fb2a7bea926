// Encoding and decoding of the provider protocol's messages for gRPC.
//
// The protocol's calls carry raw bytes through gRPC and come here, so that
// the generated routines do the work, a request that does not decode gets
// the decoder's own text, and strings are taken as they arrive: the host's
// encoder does not check UTF-8, so a string field may hold any bytes.
#pragma once

#include <string>
#include <string_view>

#include <google/protobuf/message.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/status.h>

#include "utils/multierr/error.h"

namespace plugin::transport::codec {

// `message` in one buffer of exactly its encoded size.
multierr::Error Marshal(const google::protobuf::Message& message, grpc::ByteBuffer* out);
// The same, in a buffer that is overwritten when gRPC lets go of it, for a
// message that carries a secret.
multierr::Error MarshalWiped(const google::protobuf::Message& message, grpc::ByteBuffer* out);

// Fills `message` (which must be empty) from the bytes of `in`. Bytes that
// are not a valid encoding fail with the decoder's text; a string field
// holding bytes that are not UTF-8 is kept as it is.
multierr::Error Unmarshal(const grpc::ByteBuffer& in, google::protobuf::Message* message);
multierr::Error Unmarshal(std::string_view bytes, google::protobuf::Message* message);
// Unmarshal, for a request that carries a secret, which then overwrites the
// bytes it read: gRPC hands a request's bytes to the call once and reads
// them no more, and they sit in the buffer it reads the connection into,
// which the calls after this one would only fill further.
multierr::Error UnmarshalWiping(const grpc::ByteBuffer& in, google::protobuf::Message* message);

// What is wrong with `bytes` as an encoding of `type`, in the decoder's
// words ("proto: integer overflow", "unexpected EOF", "proto: DataReq:
// illegal tag 0 (wire type 0)", ...); empty when nothing is.
std::string DecodeProblem(std::string_view bytes, const google::protobuf::Descriptor* type);

// The statuses a server answers when a request does not decode or a reply
// does not encode.
grpc::Status RequestDecodeStatus(const multierr::Error& err);
grpc::Status ReplyEncodeStatus(const multierr::Error& err);

}  // namespace plugin::transport::codec
