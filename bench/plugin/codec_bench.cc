// The provider protocol's codec next to protobuf's own parse and serialise
// of the same messages (the floor).
//
// The message: a StoreReq of 50 recorded resources with ten fields each, as
// a host replays a recording.
//
//   decode          codec::Unmarshal from a gRPC buffer    floor: ParseFromArray
//   decode-nonutf8  the same with one string that is not UTF-8 (the slow path)
//   encode          codec::Marshal into a gRPC buffer      floor: SerializeToArray
//
// At the end the ratios ours / floor are printed.
#include <benchmark/benchmark.h>

#include <string>

#include "../ratio_reporter.h"
#include "logger/logger.h"
#include "plugin.pb.h"
#include "providers-sdk/v1/plugin/transport/codec.h"
#include "providers-sdk/v1/plugin/transport/start.h"

namespace {

using vindlux::providers::v1::StoreReq;

StoreReq Message(bool non_utf8) {
  StoreReq req;
  req.set_connection(3);
  for (int r = 0; r < 50; ++r) {
    auto* rd = req.add_resources();
    rd->set_name("panos");
    rd->set_id("device-" + std::to_string(r));
    for (int f = 0; f < 10; ++f) {
      auto& res = (*rd->mutable_fields())["field" + std::to_string(f)];
      res.mutable_data()->set_type("\x07");
      res.mutable_data()->set_value("a value of a recorded field, number " + std::to_string(f));
    }
  }
  if (non_utf8) req.mutable_resources(49)->set_id("bad\xff");
  return req;
}

const std::string& Bytes(bool non_utf8) {
  static const std::string good = Message(false).SerializeAsString();
  static const std::string bad = Message(true).SerializeAsString();
  return non_utf8 ? bad : good;
}

grpc::ByteBuffer Buffer(const std::string& bytes) {
  grpc::Slice s(bytes);
  return grpc::ByteBuffer(&s, 1);
}

void BM_Decode(benchmark::State& state) {
  grpc::ByteBuffer bb = Buffer(Bytes(false));
  for (auto _ : state) {
    StoreReq m;
    benchmark::DoNotOptimize(plugin::transport::codec::Unmarshal(bb, &m));
  }
}
BENCHMARK(BM_Decode)->Name("decode");

void BM_DecodeNonUtf8(benchmark::State& state) {
  grpc::ByteBuffer bb = Buffer(Bytes(true));
  for (auto _ : state) {
    StoreReq m;
    benchmark::DoNotOptimize(plugin::transport::codec::Unmarshal(bb, &m));
  }
}
BENCHMARK(BM_DecodeNonUtf8)->Name("decode-nonutf8");

void BM_DecodeFloor(benchmark::State& state) {
  const std::string& b = Bytes(false);
  for (auto _ : state) {
    StoreReq m;
    benchmark::DoNotOptimize(m.ParseFromArray(b.data(), static_cast<int>(b.size())));
  }
}
BENCHMARK(BM_DecodeFloor)->Name("decode/floor");

void BM_Encode(benchmark::State& state) {
  StoreReq m = Message(false);
  for (auto _ : state) {
    grpc::ByteBuffer bb;
    benchmark::DoNotOptimize(plugin::transport::codec::Marshal(m, &bb));
  }
}
BENCHMARK(BM_Encode)->Name("encode");

void BM_EncodeFloor(benchmark::State& state) {
  StoreReq m = Message(false);
  std::string out;
  for (auto _ : state) {
    out.resize(m.ByteSizeLong());
    benchmark::DoNotOptimize(m.SerializeToArray(out.data(), static_cast<int>(out.size())));
  }
}
BENCHMARK(BM_EncodeFloor)->Name("encode/floor");

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // protobuf's note on each non-UTF-8 string goes to the log, below its level.
  plugin::transport::RouteLibraryLogs();
  logger::SetGlobalLevel(logger::Level::kWarn);
  return bench::RunAndPrintRatios();
}
