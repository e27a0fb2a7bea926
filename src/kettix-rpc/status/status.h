// Status records of remote calls and their errors.
//
// Example:
//
//   // Its text is "rpc error: code = NotFound desc = secret not found".
//   multierr::Error SecretNotFound() {
//     return kettix_rpc::status::Error(kettix_rpc::codes::Code::NotFound, "secret not found");
//   }
//
//   // The code of a status error, and Unknown for any other error.
//   kettix_rpc::codes::Code CodeOf(const multierr::Error& err) {
//     if (auto* s = err.As<kettix_rpc::status::StatusError>()) return s->GRPCStatus().Code();
//     return kettix_rpc::codes::Code::Unknown;
//   }
#pragma once

#include <string>

#include "kettix-rpc/codes/codes.h"
#include "kettix-rpc/internal/status/status.h"
#include "utils/multierr/error.h"

namespace kettix_rpc::status {

using Status = internal::status::Status;
using StatusError = internal::status::Error;

// A status with `code` and `message` and no details.
Status New(codes::Code code, std::string message);

// The error of New(code, message); no error for code OK.
multierr::Error Error(codes::Code code, std::string message);

}  // namespace kettix_rpc::status
