/*
 * Computes the checksums that identify chunks, functions, primitives, blocks and whole code.
 * AddFunction and AddPrimitive walk a message and feed its parts to a sink, which is either a
 * BLAKE2b hash or a plain string. A refs object decides what a ref contributes: a checksum or id
 * of its target instead of its number. Chunks must therefore be summed in order, each after those
 * it refers to. Block and code checksums are then folded from the stored chunk checksums.
 */
#include "llx/code_checksum.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "checksums/checksums.h"
#include "llx/code.h"
#include "llx/convert.h"
#include "llx/primitive.h"
#include "llx/varint.h"
#include "types/types.h"
#include "utils/base64/base64.h"
#include "utils/openssl/openssl.h"
#include "utils/sortx/sortx.h"

namespace llx {
namespace {

namespace code = types::code;

constexpr std::string_view kNoFunction =
    "cannot compute checksum for chunk, it doesn't seem to reference a function on the stack";
constexpr std::string_view kNoVariable =
    "llx> cannot compute checksum for primitive, it doesn't seem to reference a variable on the stack";

multierr::Error TooDeep() {
  return multierr::New("cannot compute checksum for primitive, value nesting is deeper than " +
                       std::to_string(kMaxValueDepth) + " levels");
}

multierr::Error NoBlock(uint64_t ref) {
  return multierr::New("cannot compute checksum for primitive, it references block " +
                       std::to_string(BlockNumber(ref)) + " that the code doesn't have");
}

// ---- where the bytes go ------------------------------------------------------

// BLAKE2b-512, fed part by part. One hash at a time per thread: it runs on
// the thread's own context, kept between chunks because allocating and
// setting one up costs about as much as hashing a small chunk.
class Blake2b512 {
 public:
  // Initialising resets the context, which also discards a hash left half-fed when an earlier
  // chunk ended in an error. Function refs are summed with checksums::Fast, so no second hash
  // starts on this context during a walk.
  Blake2b512() : ctx_(ThreadContext()) { ok_ = ctx_ != nullptr && EVP_DigestInit_ex(ctx_, Md(), nullptr) == 1; }

  // A failure sticks: later parts are skipped and Base64 reports it, so callers need not check
  // each Add.
  void Add(std::string_view bytes) {
    if (ok_ && !bytes.empty()) ok_ = EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()) == 1;
  }

  // The digest in standard base64.
  multierr::Result<std::string> Base64() {
    // Finalising ends the hash, so this is called once, after the last part. The 64 digest bytes
    // become 88 base64 characters.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!ok_ || EVP_DigestFinal_ex(ctx_, digest, &n) != 1 || n != 64) {
      return multierr::New("cannot compute checksum, BLAKE2b-512 is not available");
    }
    return base64::StdEncoding(std::string_view(reinterpret_cast<const char*>(digest), n));
  }

 private:
  static EVP_MD_CTX* ThreadContext() {
    // The thread owns the context and frees it on exit; hash objects merely borrow the pointer.
    thread_local openssl::Ptr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    return ctx.get();
  }

  // Fetched once, not on every init.
  static const EVP_MD* Md() {
    static const EVP_MD* md = [] {
      const EVP_MD* fetched = EVP_MD_fetch(nullptr, "BLAKE2B-512", nullptr);
      // Falls back to the built-in method object when the fetch yields nothing.
      return fetched != nullptr ? fetched : EVP_blake2b512();
    }();
    return md;
  }

  EVP_MD_CTX* ctx_;
  bool ok_ = false;
};

// The bytes themselves, for the checksum bytes of functions and primitives.
struct Append {
  std::string* out;
  void Add(std::string_view bytes) { out->append(bytes); }
};

// ---- what refs stand for ---------------------------------------------------------

struct RefsV2 {
  const vindlux::llx::CodeV2& code;

  template <class Sink>
  multierr::Error Binding(const vindlux::llx::Function& f, Sink& sink) const {
    // Binding 0 means no binding and contributes no bytes.
    if (f.binding() == 0) return {};
    const std::string& sum = StoredChecksum(code, f.binding());
    if (sum.empty()) return multierr::New(std::string(kNoFunction));
    sink.Add(sum);
    return {};
  }

  template <class Sink>
  multierr::Error Ref(const vindlux::llx::Primitive& p, Sink& sink) const {
    // AddPrimitive has already checked that the ref decodes, so its ok flag is not tested again.
    const std::string& sum = StoredChecksum(code, RefV2(p).ref);
    if (sum.empty()) return multierr::New(std::string(kNoVariable));
    sink.Add(sum);
    return {};
  }

  template <class Sink>
  multierr::Error FunctionRef(const vindlux::llx::Primitive& p, Sink& sink) const {
    uint64_t ref = RefV2(p).ref;
    const vindlux::llx::Block* b = Block(code, ref);
    if (b == nullptr) return NoBlock(ref);
    // Built from the block's stored entrypoint checksums, so the block should be complete before a
    // chunk refers to it.
    sink.Add(checksum(*b, code));
    return {};
  }
};

// The legacy rules: a binding contributes nothing even when set, a ref contributes the stored
// checksum under its index, and a function ref contributes the function's id as it stands.
struct RefsV1 {
  const vindlux::llx::CodeV1& code;

  template <class Sink>
  multierr::Error Binding(const vindlux::llx::Function& /*f*/, Sink& /*sink*/) const {
    return {};
  }

  template <class Sink>
  multierr::Error Ref(const vindlux::llx::Primitive& p, Sink& sink) const {
    auto it = code.checksums().find(RefV1(p).ref);
    if (it == code.checksums().end() || it->second.empty()) return multierr::New(std::string(kNoVariable));
    sink.Add(it->second);
    return {};
  }

  template <class Sink>
  multierr::Error FunctionRef(const vindlux::llx::Primitive& p, Sink& sink) const {
    int32_t r = RefV1(p).ref;
    // Function refs are 1-based; the check keeps r - 1 inside the list.
    if (r < 1 || r > code.functions_size()) {
      return multierr::New("cannot compute checksum for primitive, it references function " + std::to_string(r) +
                           " that the code doesn't have");
    }
    sink.Add(code.functions(r - 1).id());
    return {};
  }
};

// ---- the streams -------------------------------------------------------------

template <class Refs, class Sink>
multierr::Error AddPrimitive(const vindlux::llx::Primitive& p, const Refs& refs, Sink& sink, int depth) {
  if (depth > kMaxValueDepth) return TooDeep();
  const std::string& t = p.type();
  bool is_ref = t.size() == 1 && t[0] == code::Ref;
  // Only the first byte is compared, since a function type may carry more bytes after it.
  bool is_function = !t.empty() && t[0] == code::Function;
  if (is_ref || is_function) {
    // A ref or function returns from this block, so its own type and value bytes do not enter the
    // checksum.
    if (!RefV2(p).ok) return Bytes2intError(p.value());
    return is_ref ? refs.Ref(p, sink) : refs.FunctionRef(p, sink);
  }
  sink.Add(t);
  sink.Add(p.value());
  for (const auto& element : p.array()) {
    if (auto err = AddPrimitive(element, refs, sink, depth + 1)) return err;
  }
  if (!p.map().empty()) {
    // Protobuf maps iterate in no fixed order. Sorting the keys makes equal maps give equal
    // checksums.
    for (const std::string& key : sortx::Keys(p.map())) {
      sink.Add(key);
      if (auto err = AddPrimitive(p.map().at(key), refs, sink, depth + 1)) return err;
    }
  }
  return {};
}

template <class Refs, class Sink>
multierr::Error AddFunction(const vindlux::llx::Function& f, const Refs& refs, Sink& sink) {
  sink.Add(f.type());
  if (auto err = refs.Binding(f, sink)) return err;
  for (const auto& arg : f.args()) {
    // Each argument starts again at depth 0, so the nesting limit applies per argument.
    if (auto err = AddPrimitive(arg, refs, sink, 0)) return err;
  }
  return {};
}

// Feeds id, kind, primitive and function in that fixed order; changing it would change the
// checksums. An error from the walk abandons the hash without finalising it.
template <class Refs>
multierr::Result<std::string> ChunkChecksum(const vindlux::llx::Chunk& c, const Refs& refs) {
  Blake2b512 hash;
  hash.Add(c.id());
  auto call = static_cast<uint32_t>(c.call());
  // Written out low byte first so the result does not depend on the machine's byte order: kind 1
  // gives 01 00 00 00. The unsigned cast above keeps the shifts well defined for negative kinds.
  const char call_bytes[4] = {static_cast<char>(call & 0xff), static_cast<char>((call >> 8) & 0xff),
                              static_cast<char>((call >> 16) & 0xff), static_cast<char>(call >> 24)};
  hash.Add(std::string_view(call_bytes, 4));
  if (c.has_primitive()) {
    if (auto err = AddPrimitive(c.primitive(), refs, hash, 0)) return err;
  }
  if (c.has_function()) {
    if (auto err = AddFunction(c.function(), refs, hash)) return err;
  }
  return hash.Base64();
}

// Appends to `out`, which lets a caller pass in a list to extend. Without V2 code that list comes
// back unchanged.
std::vector<std::string> StoredChecksums(
    const vindlux::llx::CodeBundle& bundle,
    const google::protobuf::RepeatedField<uint64_t>& (*list)(const vindlux::llx::CodeV2&),
    std::vector<std::string> out = {}) {
  if (!bundle.has_code_v2()) return out;
  const vindlux::llx::CodeV2& code = bundle.code_v2();
  // A ref without a stored checksum adds an empty string, so positions still match the ref list.
  for (uint64_t ref : list(code)) out.push_back(StoredChecksum(code, ref));
  return out;
}

}  // namespace

const std::string& StoredChecksum(const vindlux::llx::CodeV2& code, uint64_t ref) {
  // Gives the missing case something to refer to after the call. Callers cannot tell a missing
  // checksum from a stored empty one.
  static const auto* none = new std::string();
  auto it = code.checksums().find(ref);
  return it == code.checksums().end() ? *none : it->second;
}

multierr::Result<std::string> ChecksumV2(const vindlux::llx::Chunk& chunk, const vindlux::llx::CodeV2& code) {
  return ChunkChecksum(chunk, RefsV2{code});
}

multierr::Result<std::string> checksumV2(const vindlux::llx::Function& function, const vindlux::llx::CodeV2& code) {
  std::string out;
  Append sink{&out};
  if (auto err = AddFunction(function, RefsV2{code}, sink)) return err;
  return out;
}

multierr::Result<std::string> checksumV2(const vindlux::llx::Primitive& primitive, const vindlux::llx::CodeV2& code) {
  std::string out;
  Append sink{&out};
  if (auto err = AddPrimitive(primitive, RefsV2{code}, sink, 0)) return err;
  return out;
}

std::string checksum(const vindlux::llx::Block& block, const vindlux::llx::CodeV2& code) {
  checksums::Fast sum;
  // Add returns the new sum, so the result has to be assigned back.
  for (uint64_t ref : block.entrypoints()) sum = sum.Add(StoredChecksum(code, ref));
  return sum.String();
}

// Folds in the blocks in list order, then the stored checksum of each step that has an assertion
// record. The record's own contents are not included.
std::string checksum(const vindlux::llx::CodeV2& code) {
  checksums::Fast sum;
  for (const auto& block : code.blocks()) sum = sum.Add(checksum(block, code));
  std::vector<uint64_t> asserted;
  asserted.reserve(code.assertions().size());
  for (const auto& [ref, assertion] : code.assertions()) asserted.push_back(ref);
  // The assertion map has no fixed iteration order, so the refs are sorted to keep the result
  // repeatable.
  std::sort(asserted.begin(), asserted.end());
  for (uint64_t ref : asserted) sum = sum.Add(StoredChecksum(code, ref));
  return sum.String();
}

// The id is not an input to the checksum, so repeating the call on unchanged code gives the same
// id. Call it after the last change to blocks, checksums or assertions.
void UpdateID(vindlux::llx::CodeV2* code) { code->set_id(checksum(*code)); }

multierr::Result<std::string> ChecksumV1(const vindlux::llx::Chunk& chunk, const vindlux::llx::CodeV1& code) {
  return ChunkChecksum(chunk, RefsV1{code});
}

std::vector<std::string> EntrypointChecksums(const vindlux::llx::CodeBundle& bundle) {
  return StoredChecksums(bundle, Entrypoints);
}

std::vector<std::string> DatapointChecksums(const vindlux::llx::CodeBundle& bundle) {
  return StoredChecksums(bundle, Datapoints);
}

std::vector<std::string> CodepointChecksums(const vindlux::llx::CodeBundle& bundle) {
  // The entrypoint checksums are passed as the starting list, so they come first; a checksum in
  // both lists appears twice.
  return StoredChecksums(bundle, Datapoints, EntrypointChecksums(bundle));
}

// Keeps results whose checksum belongs to this code and drops null ones. Chunks sharing a checksum
// yield one entry, and a bundle without V2 code yields an empty map, because the unset message
// reads as empty.
RawResultMap FilterResults(const vindlux::llx::CodeBundle& bundle, const RawResultMap& results) {
  RawResultMap out;
  for (const auto& [ref, sum] : bundle.code_v2().checksums()) {
    if (auto it = results.find(sum); it != results.end() && it->second != nullptr) out.emplace(sum, it->second);
  }
  return out;
}

}  // namespace llx
