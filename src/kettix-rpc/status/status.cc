/*
 * Builds status records from a code and message, and turns them into errors through Err.
 */
#include "kettix-rpc/status/status.h"

namespace kettix_rpc::status {

Status New(codes::Code code, std::string message) { return Status::New(code, std::move(message)); }

multierr::Error Error(codes::Code code, std::string message) { return New(code, std::move(message)).Err(); }

}  // namespace kettix_rpc::status
