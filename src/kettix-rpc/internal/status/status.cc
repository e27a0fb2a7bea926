/*
 * Wraps a shared, constant status record and converts it to and from errors and typed details.
 * Copies of a Status, including the one inside an Error, share the same record, so WithDetails
 * changes a private copy and wraps that. Code, Message, Proto and Details each handle a missing
 * record themselves.
 */
#include "kettix-rpc/internal/status/status.h"

#include <google/protobuf/any.pb.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/message_differencer.h>

namespace kettix_rpc::internal::status {

Status Status::New(codes::Code code, std::string message) {
  auto record = std::make_shared<google::rpc::Status>();
  record->set_code(static_cast<int32_t>(code));
  record->set_message(std::move(message));
  return Status(std::move(record));
}

codes::Code Status::Code() const {
  // The record's code is signed; the cast through uint32_t keeps its bits, so -1 reads as
  // Code(4294967295).
  return record_ ? static_cast<codes::Code>(static_cast<uint32_t>(record_->code())) : codes::Code::OK;
}

std::string Status::Message() const { return record_ ? record_->message() : std::string(); }

std::unique_ptr<google::rpc::Status> Status::Proto() const {
  if (!record_) return nullptr;
  return std::make_unique<google::rpc::Status>(*record_);
}

multierr::Error Status::Err() const {
  // Code OK gives no error even when the record has a message or details.
  if (Code() == codes::Code::OK) return multierr::Error();
  return multierr::Error(std::make_shared<Error>(*this));
}

multierr::Result<Status> Status::WithDetails(const std::vector<const google::protobuf::Message*>& details) const {
  // Also covers a status without a record, which reads as OK, so the dereference below has a
  // record to copy.
  if (Code() == codes::Code::OK) return multierr::New("no error details for status with code OK");
  auto copy = std::make_shared<google::rpc::Status>(*record_);
  for (const google::protobuf::Message* m : details) {
    if (m == nullptr) return multierr::New("invalid nil detail message");
    // On failure the half-filled copy is dropped, so the caller gets all the details or an error.
    if (!copy->add_details()->PackFrom(*m)) {
      return multierr::New("could not pack detail of type " + m->GetTypeName());
    }
  }
  return Status(std::move(copy));
}

std::vector<std::shared_ptr<const google::protobuf::Message>> Status::Details() const {
  std::vector<std::shared_ptr<const google::protobuf::Message>> out;
  if (!record_) return out;
  for (const google::protobuf::Any& any : record_->details()) {
    std::string name;
    if (!google::protobuf::Any::ParseAnyTypeUrl(any.type_url(), &name)) continue;
    // Only message types compiled into the program are found here, so what Details returns depends
    // on what is linked in.
    const google::protobuf::Descriptor* desc =
        google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(name);
    if (desc == nullptr) continue;
    const google::protobuf::Message* prototype =
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(desc);
    if (prototype == nullptr) continue;
    std::shared_ptr<google::protobuf::Message> m(prototype->New());
    if (!any.UnpackTo(m.get())) continue;
    out.push_back(std::move(m));
  }
  return out;
}

std::string Status::String() const { return "rpc error: code = " + codes::String(Code()) + " desc = " + Message(); }

bool Error::Is(const multierr::Error& target) const {
  auto* other = dynamic_cast<const Error*>(target.get());
  if (other == nullptr) return false;
  const google::rpc::Status* a = status_.record();
  const google::rpc::Status* b = other->status_.record();
  // A missing record compares as an empty one, so the two count as equal.
  const google::rpc::Status& empty = google::rpc::Status::default_instance();
  return google::protobuf::util::MessageDifferencer::Equals(a ? *a : empty, b ? *b : empty);
}

}  // namespace kettix_rpc::internal::status
