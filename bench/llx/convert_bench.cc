// Conversion between wire and memory, next to protobuf's own parse and
// serialise of the same messages (the floor).
//
// Two payloads: a dict of a few hundred keys with nested lists and maps (as
// a device's system information arrives), and a list of 10,000 ints.
//
//   decode/*   Primitive -> RawData           floor: parse of its bytes
//   encode/*   RawData -> Primitive            floor: serialise of it
//   encode/list          RawData -> the list Primitive's bytes (Raw2Bytes)
//   encode/list-tree     RawData -> the list's Primitive tree (raw2primitive)
//
// At the end the ratios ours / floor are printed.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <google/protobuf/arena.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include "../ratio_reporter.h"
#include "llx/convert.h"

namespace {

using llx::Primitive;
using llx::Value;
using llx::ValueList;
using llx::ValueMap;

std::string DeterministicBytes(const Primitive& p) {
  std::string out;
  out.resize(p.ByteSizeLong());
  google::protobuf::io::ArrayOutputStream aos(out.data(), static_cast<int>(out.size()));
  google::protobuf::io::CodedOutputStream cos(&aos);
  cos.SetSerializationDeterministic(true);
  p.SerializeWithCachedSizes(&cos);
  return out;
}

// ~300 keys: numbers, flags, short and long texts, small lists and maps.
Value RepresentativeDict() {
  std::vector<ValueMap::Entry> top;
  for (int i = 0; i < 300; ++i) {
    std::string key = "field-" + std::to_string(i);
    Value v;
    switch (i % 6) {
      case 0:
        v = Value::Int(i * 7919);
        break;
      case 1:
        v = Value::Float(i / 3.0);
        break;
      case 2:
        v = Value::Text("value " + std::to_string(i));
        break;
      case 3:
        v = Value::Text("a longer text value that does not fit the small-string buffer #" + std::to_string(i));
        break;
      case 4: {
        ValueList l;
        for (int j = 0; j < 8; ++j) l.push_back(j % 2 ? Value::Int(j) : Value::Text("item" + std::to_string(j)));
        v = Value::List(std::move(l));
        break;
      }
      default: {
        std::vector<ValueMap::Entry> m;
        m.emplace_back("enabled", Value::Bool(i % 4 == 1));
        m.emplace_back("name", Value::Text("eth1/" + std::to_string(i)));
        m.emplace_back("addresses", Value::List({Value::Text("10.0.0.1"), Value::Text("10.0.0.2")}));
        v = Value::Map(ValueMap(std::move(m)));
      }
    }
    top.emplace_back(std::move(key), std::move(v));
  }
  return Value::Map(ValueMap(std::move(top)));
}

Value IntList() {
  ValueList l;
  l.reserve(10000);
  for (int i = 0; i < 10000; ++i) l.push_back(Value::Int(i * 37 - 5000));
  return Value::List(std::move(l));
}

const Primitive& DictPrimitive() {
  static const Primitive* p = [] {
    auto* out = new Primitive();
    if (llx::raw2primitive(RepresentativeDict(), types::Dict(), out)) std::abort();
    return out;
  }();
  return *p;
}

// The Primitive tree inside the dict's bytes.
const Primitive& DictTree() {
  static const Primitive* p = [] {
    auto* out = new Primitive();
    if (llx::dict2primitive(RepresentativeDict(), out)) std::abort();
    return out;
  }();
  return *p;
}

const Primitive& ListPrimitive() {
  static const Primitive* p = [] {
    auto* out = new Primitive();
    if (llx::raw2primitive(IntList(), types::Array(types::Int()), out)) std::abort();
    return out;
  }();
  return *p;
}

// ---- dict ------------------------------------------------------------------

void BM_DecodeDict(benchmark::State& state) {
  const Primitive& p = DictPrimitive();
  for (auto _ : state) benchmark::DoNotOptimize(llx::PrimitiveRawData(p));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(p.value().size()));
}
BENCHMARK(BM_DecodeDict)->Name("decode/dict");

// The parse floors parse onto one arena whose first block holds the whole
// tree, reset after each parse: protobuf's parse at its fastest, with no
// call into malloc, whose cost in a heap this program has churned varies
// from one benchmark order to the next by more than the parse itself.
class FloorArena {
 public:
  explicit FloorArena(size_t bytes) : block_(bytes), arena_(Options(block_)) {}
  google::protobuf::Arena& arena() { return arena_; }

 private:
  static google::protobuf::ArenaOptions Options(std::vector<char>& block) {
    google::protobuf::ArenaOptions o;
    o.initial_block = block.data();
    o.initial_block_size = block.size();
    return o;
  }
  std::vector<char> block_;
  google::protobuf::Arena arena_;
};

void BM_ParseDictFloor(benchmark::State& state) {
  const std::string& bytes = DictPrimitive().value();
  FloorArena floor(4 << 20);
  for (auto _ : state) {
    auto* m = google::protobuf::Arena::CreateMessage<Primitive>(&floor.arena());
    benchmark::DoNotOptimize(m->ParseFromString(bytes));
    floor.arena().Reset();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_ParseDictFloor)->Name("decode/dict/floor");

void BM_EncodeDict(benchmark::State& state) {
  llx::RawDataPtr d = llx::NewRawData(types::Dict(), RepresentativeDict());
  for (auto _ : state) {
    Primitive p;
    benchmark::DoNotOptimize(llx::raw2primitive(d->value, d->Type, &p));
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_EncodeDict)->Name("encode/dict");

void BM_SerializeDictFloor(benchmark::State& state) {
  const Primitive& tree = DictTree();
  for (auto _ : state) benchmark::DoNotOptimize(DeterministicBytes(tree));
}
BENCHMARK(BM_SerializeDictFloor)->Name("encode/dict/floor");

// ---- list of 10,000 ints -------------------------------------------------------

void BM_DecodeList(benchmark::State& state) {
  const Primitive& p = ListPrimitive();
  for (auto _ : state) benchmark::DoNotOptimize(llx::PrimitiveRawData(p));
}
BENCHMARK(BM_DecodeList)->Name("decode/list");

void BM_ParseListFloor(benchmark::State& state) {
  const std::string bytes = ListPrimitive().SerializeAsString();
  FloorArena floor(16 << 20);
  for (auto _ : state) {
    auto* m = google::protobuf::Arena::CreateMessage<Primitive>(&floor.arena());
    benchmark::DoNotOptimize(m->ParseFromString(bytes));
    floor.arena().Reset();
  }
}
BENCHMARK(BM_ParseListFloor)->Name("decode/list/floor");

void BM_EncodeList(benchmark::State& state) {
  llx::RawDataPtr d = llx::NewRawData(types::Array(types::Int()), IntList());
  for (auto _ : state) {
    std::string bytes;
    benchmark::DoNotOptimize(llx::Raw2Bytes(d->value, d->Type, &bytes));
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_EncodeList)->Name("encode/list");

void BM_EncodeListTree(benchmark::State& state) {
  llx::RawDataPtr d = llx::NewRawData(types::Array(types::Int()), IntList());
  for (auto _ : state) {
    Primitive p;
    benchmark::DoNotOptimize(llx::raw2primitive(d->value, d->Type, &p));
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_EncodeListTree)->Name("encode/list-tree");

void BM_EncodeListArena(benchmark::State& state) {
  llx::RawDataPtr d = llx::NewRawData(types::Array(types::Int()), IntList());
  for (auto _ : state) {
    google::protobuf::Arena arena;
    auto* p = google::protobuf::Arena::CreateMessage<Primitive>(&arena);
    benchmark::DoNotOptimize(llx::raw2primitive(d->value, d->Type, p));
  }
}
BENCHMARK(BM_EncodeListArena)->Name("encode/list-on-arena");

void BM_SerializeListFloor(benchmark::State& state) {
  const Primitive& p = ListPrimitive();
  for (auto _ : state) benchmark::DoNotOptimize(p.SerializeAsString());
}
BENCHMARK(BM_SerializeListFloor)->Name("encode/list/floor");

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  return bench::RunAndPrintRatios();
}
