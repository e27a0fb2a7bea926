// The status record of a remote call (a google.rpc.Status: code, message,
// typed details) and its error form.
//
// A Status is a cheap handle to an immutable record, or to none; a status
// without a record reads as code OK with an empty message and no details.
// Operations that add to a status return a new one built on a copy.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <google/protobuf/message.h>

#include "google/rpc/status.pb.h"
#include "kettix-rpc/codes/codes.h"
#include "utils/multierr/error.h"

namespace kettix_rpc::internal::status {

class Status {
 public:
  // A status without a record.
  Status() = default;
  explicit Status(std::shared_ptr<const google::rpc::Status> record) : record_(std::move(record)) {}

  // A record with `code` and `message` and no details.
  static Status New(codes::Code code, std::string message);

  codes::Code Code() const;
  std::string Message() const;
  // A deep copy of the record; none without a record.
  std::unique_ptr<google::rpc::Status> Proto() const;
  // No error for code OK; otherwise an Error that refers to this status.
  multierr::Error Err() const;
  // A new status carrying `details` after the details already there, each
  // packed as a google.protobuf.Any; this status stays as it is. Fails for
  // code OK ("no error details for status with code OK") and when a
  // message cannot be packed.
  multierr::Result<Status> WithDetails(const std::vector<const google::protobuf::Message*>& details) const;
  // The details decoded, in their stored order; a detail whose type is not
  // registered or whose bytes do not decode is left out.
  std::vector<std::shared_ptr<const google::protobuf::Message>> Details() const;
  // "rpc error: code = <code text> desc = <message>".
  std::string String() const;

  // The record itself; null without one.
  const google::rpc::Status* record() const { return record_.get(); }

 private:
  std::shared_ptr<const google::rpc::Status> record_;
};

// The error form of a status; found again with error.As<Error>().
class Error final : public multierr::ErrorImpl {
 public:
  explicit Error(Status status) : status_(std::move(status)) {}
  std::string Text() const override { return status_.String(); }
  const Status& GRPCStatus() const { return status_; }
  // True only when `target` itself is an Error whose record equals this
  // one's as a protobuf message (code, message, details in order).
  bool Is(const multierr::Error& target) const;

 private:
  Status status_;
};

}  // namespace kettix_rpc::internal::status
