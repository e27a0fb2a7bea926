// Checksums of compiled code: chunk checksums, block checksums and code ids.
//
// A chunk checksum is BLAKE2b-512 over the chunk's id, its kind (4 bytes,
// little-endian) and the checksum bytes of its primitive and function, in
// standard base64 (88 characters). It takes in the stored checksums of the
// chunks the chunk refers to, so two chunks that compute the same thing from
// the same inputs have the same checksum wherever they stand. Block
// checksums and code ids fold stored chunk checksums with the fast FNV-1a
// checksum (12 characters); no chunk is hashed again for them.
//
// The byte streams are plain concatenations, without lengths or separators;
// stored results and peers rely on them, so they never change.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "llx.pb.h"
#include "llx/rawdata.h"
#include "utils/multierr/error.h"

namespace llx {

// The checksum stored for `ref` in the code's Checksums; empty when there is
// none.
const std::string& StoredChecksum(const vindlux::llx::CodeV2& code, uint64_t ref);

// The chunk checksum of `chunk` within `code`. Fails, without aborting, on
// code whose refs point at chunks whose checksums were never stored
// ("cannot compute checksum for chunk, it doesn't seem to reference a
// function on the stack" for a binding, "llx> cannot compute checksum for
// primitive, it doesn't seem to reference a variable on the stack" for a ref
// primitive), at a function primitive that names no block, at ref bytes that
// hold no varint, and at primitives nested deeper than kMaxValueDepth.
multierr::Result<std::string> ChecksumV2(const vindlux::llx::Chunk& chunk, const vindlux::llx::CodeV2& code);

// The checksum bytes of a function (its Type, the stored checksum of its
// binding, its arguments' bytes) and of a primitive (the stored checksum of
// a ref, the block checksum of a function ref, else type, value, elements
// and map entries by ascending key). ChecksumV2 hashes them; they are
// exposed for tests and tools. Errors as ChecksumV2.
multierr::Result<std::string> checksumV2(const vindlux::llx::Function& function, const vindlux::llx::CodeV2& code);
multierr::Result<std::string> checksumV2(const vindlux::llx::Primitive& primitive, const vindlux::llx::CodeV2& code);

// The block checksum: the stored checksums of its entrypoints, in list
// order (a missing one adds nothing). Datapoints take no part.
std::string checksum(const vindlux::llx::Block& block, const vindlux::llx::CodeV2& code);

// The code checksum: every block's checksum, then the stored checksums of
// the refs with an assertion record, by ascending ref.
std::string checksum(const vindlux::llx::CodeV2& code);

// Sets the code's Id to its code checksum.
void UpdateID(vindlux::llx::CodeV2* code);

// The legacy chunk checksum: as ChecksumV2, but a function's binding takes
// no part and a function primitive r stands for the Id of the code's
// function r (element r-1 of Functions). Errors as ChecksumV2.
multierr::Result<std::string> ChecksumV1(const vindlux::llx::Chunk& chunk, const vindlux::llx::CodeV1& code);

// The stored checksums of the first block's entrypoints, of its datapoints,
// and of both (entrypoints first), in list order with duplicates kept; ""
// for a ref without checksum. Empty for a bundle without code or blocks.
std::vector<std::string> EntrypointChecksums(const vindlux::llx::CodeBundle& bundle);
std::vector<std::string> DatapointChecksums(const vindlux::llx::CodeBundle& bundle);
std::vector<std::string> CodepointChecksums(const vindlux::llx::CodeBundle& bundle);

// Results by chunk checksum; a null entry holds no result.
using RawResultMap = std::map<std::string, std::shared_ptr<const RawResult>, std::less<>>;

// The results of `results` filed under a chunk checksum of the bundle's
// code; `results` is not changed.
RawResultMap FilterResults(const vindlux::llx::CodeBundle& bundle, const RawResultMap& results);

}  // namespace llx
