// The status codes of a remote call, numbered like gRPC's canonical codes,
// with their texts, their JSON names and the two tables between codes and
// HTTP status codes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "utils/multierr/error.h"

namespace kettix_rpc::codes {

// Any 32-bit number is a Code; the 17 below are the defined ones.
enum class Code : uint32_t {
  OK = 0,
  Canceled = 1,
  Unknown = 2,
  InvalidArgument = 3,
  DeadlineExceeded = 4,
  NotFound = 5,
  AlreadyExists = 6,
  PermissionDenied = 7,
  ResourceExhausted = 8,
  FailedPrecondition = 9,
  Aborted = 10,
  OutOfRange = 11,
  Unimplemented = 12,
  Internal = 13,
  Unavailable = 14,
  DataLoss = 15,
  Unauthenticated = 16,
};

// Number of defined codes; every code below it is defined.
inline constexpr uint32_t kMaxCode = 17;

// "OK", "Canceled", ... "Unauthenticated"; any other number gives
// "Code(<decimal>)".
std::string String(Code code);

// Reads one JSON token into *code: null changes nothing; an unsigned decimal
// number below 17, or one of the names "OK", "CANCELLED", ...,
// "UNAUTHENTICATED" as a JSON string, sets the code. Everything else is the
// error "invalid code: %q". Without a target (and data other than null):
// "nil receiver passed to UnmarshalJSON". A code has no JSON writer: where
// written, it is a plain number.
multierr::Error UnmarshalJSON(Code* code, std::string_view data);

// The HTTP status of each defined code (built once, never changed).
const std::map<Code, int>& HTTPStatusByCode();

// The code of the twelve HTTP statuses that have one. Not the inverse of
// HTTPStatusByCode: 409, 412, 429 and 504 have no code here.
const std::map<int, Code>& CodeByHTTPStatus();

}  // namespace kettix_rpc::codes
