// Chunk checksums as the compiler computes them, next to hashing the same
// byte streams with OpenSSL alone (the floor).
//
//   checksum/chunks        AddChunk of 1,000 FUNCTION chunks, each bound to
//                          the chunk before it, with a ref argument and an
//                          int literal: checksum, its text, storing it and
//                          appending the chunk (moved in, built beforehand)
//   checksum/chunks/floor  EVP_Digest (BLAKE2b-512) over the 1,000 streams
//                          of those chunks, built beforehand
//
// At the end the ratio ours / floor is printed.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../ratio_reporter.h"
#include "llx/code.h"
#include "llx/code_checksum.h"
#include "llx/primitive.h"
#include "llx/varint.h"
#include "utils/base64/base64.h"

namespace {

constexpr int kChunks = 1000;

vindlux::llx::Primitive RefTo(uint64_t ref) {
  vindlux::llx::Primitive p;
  p.set_type(types::Ref().bytes());
  p.set_value(llx::Int2Bytes(static_cast<int64_t>(ref)));
  return p;
}

// Chunk 1 is a literal; chunk i + 2 calls "+" on chunk i + 1 with a ref to
// chunk 1 and the literal i.
vindlux::llx::Chunk Seed() {
  vindlux::llx::Chunk c;
  *c.mutable_primitive() = llx::IntPrimitive(1);
  return c;
}

const std::vector<vindlux::llx::Chunk>& Calls() {
  static const auto* calls = [] {
    auto* out = new std::vector<vindlux::llx::Chunk>();
    constexpr uint64_t kBlock = uint64_t{1} << 32;
    for (int i = 0; i < kChunks; i++) {
      vindlux::llx::Chunk c;
      c.set_call(vindlux::llx::Chunk::FUNCTION);
      c.set_id("+");
      vindlux::llx::Function* f = c.mutable_function();
      f->set_type(types::Int().bytes());
      f->set_binding(kBlock + 1 + static_cast<uint64_t>(i));
      *f->add_args() = RefTo(kBlock + 1);
      *f->add_args() = llx::IntPrimitive(i);
      out->push_back(std::move(c));
    }
    return out;
  }();
  return *calls;
}

void BuildCode(vindlux::llx::CodeV2* code) {
  auto [block, ref] = llx::AddBlock(code);
  if (llx::AddChunk(block, code, ref, Seed())) std::abort();
  for (const auto& c : Calls()) {
    if (llx::AddChunk(block, code, ref, c)) std::abort();
  }
}

// Only the AddChunk calls are timed: building the chunks beforehand and
// freeing the code afterwards are the compiler's and the executor's costs.
void BM_Chunks(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto code = std::make_unique<vindlux::llx::CodeV2>();
    auto [block, ref] = llx::AddBlock(code.get());
    if (llx::AddChunk(block, code.get(), ref, Seed())) std::abort();
    std::vector<vindlux::llx::Chunk> calls = Calls();
    state.ResumeTiming();
    for (auto& c : calls) {
      if (llx::AddChunk(block, code.get(), ref, std::move(c))) std::abort();
    }
    state.PauseTiming();
    benchmark::DoNotOptimize(code);
    code.reset();
    calls.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kChunks);
}
BENCHMARK(BM_Chunks)->Name("checksum/chunks");

// The streams that AddChunk hashes: id, kind, function checksum bytes.
std::vector<std::string> Streams() {
  vindlux::llx::CodeV2 code;
  BuildCode(&code);
  std::vector<std::string> streams;
  for (int i = 0; i < kChunks; i++) {
    const vindlux::llx::Chunk& c = code.blocks(0).chunks(i + 1);
    auto fn = llx::checksumV2(c.function(), code);
    if (!fn.ok()) std::abort();
    streams.push_back(c.id() + std::string("\x01\0\0\0", 4) + *fn);
  }
  // The floor must hash what AddChunk hashed.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  const std::string& last = streams.back();
  if (EVP_Digest(last.data(), last.size(), digest, &n, EVP_blake2b512(), nullptr) != 1) std::abort();
  if (base64::StdEncoding(std::string_view(reinterpret_cast<const char*>(digest), n)) !=
      llx::StoredChecksum(code, llx::TailRef(code.blocks(0), uint64_t{1} << 32))) {
    std::abort();
  }
  return streams;
}

void BM_ChunksFloor(benchmark::State& state) {
  const std::vector<std::string> streams = Streams();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  for (auto _ : state) {
    for (const auto& s : streams) {
      if (EVP_Digest(s.data(), s.size(), digest, &n, EVP_blake2b512(), nullptr) != 1) std::abort();
      benchmark::DoNotOptimize(digest);
    }
  }
  state.SetItemsProcessed(state.iterations() * kChunks);
}
BENCHMARK(BM_ChunksFloor)->Name("checksum/chunks/floor");

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  return bench::RunAndPrintRatios("BLAKE2b-512 of the same byte streams with OpenSSL alone");
}
