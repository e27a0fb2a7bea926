// Status records of remote calls and their errors.
//
//   multierr::Error err = kettix_rpc::status::Error(codes::Code::NotFound, "secret not found");
//   err.Text() == "rpc error: code = NotFound desc = secret not found"
//   if (auto* s = err.As<kettix_rpc::status::StatusError>()) s->GRPCStatus().Code();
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
