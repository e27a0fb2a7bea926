// The JSON reader and writer of inventory messages on an asset with 100,000
// labels, next to nlohmann's own parse of the same bytes into its unordered
// (sorted) object, the floor.
//
//   labels/floor   nlohmann::json::parse of the asset's JSON text
//   labels-read    inventory::UnmarshalJSON of that text into an Asset
//   labels-write   inventory::MarshalJSON of the Asset
//
// At the end the ratios ours / floor are printed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "../../../ratio_reporter.h"
#include "providers-sdk/v1/inventory/json.h"

namespace {

namespace v1 = ::vindlux::providers::v1;

constexpr int kLabels = 100000;

const v1::Asset& Asset() {
  static const v1::Asset* asset = [] {
    auto* a = new v1::Asset();
    a->set_name("fw-1");
    a->set_id("//assets/fw-1");
    auto& labels = *a->mutable_labels();
    for (int i = 0; i < kLabels; ++i) {
      labels["example.com/label-" + std::to_string(i)] = "value of label " + std::to_string(i * 7919 % kLabels);
    }
    return a;
  }();
  return *asset;
}

const std::string& Text() {
  static const std::string* text = [] {
    auto written = inventory::MarshalJSON(Asset());
    if (!written.ok()) {
      std::fprintf(stderr, "the asset does not write: %s\n", written.error().Text().c_str());
      std::abort();
    }
    return new std::string(std::move(*written));
  }();
  return *text;
}

void BM_Floor(benchmark::State& state) {
  const std::string& text = Text();
  for (auto _ : state) {
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_Floor)->Name("labels/floor")->Unit(benchmark::kMillisecond);

void BM_Read(benchmark::State& state) {
  const std::string& text = Text();
  v1::Asset back;
  if (inventory::UnmarshalJSON(text, &back) || back.labels().size() != static_cast<size_t>(kLabels)) {
    state.SkipWithError("the asset does not read back");
    return;
  }
  for (auto _ : state) {
    v1::Asset asset;
    auto err = inventory::UnmarshalJSON(text, &asset);
    benchmark::DoNotOptimize(err);
  }
}
BENCHMARK(BM_Read)->Name("labels-read")->Unit(benchmark::kMillisecond);

void BM_Write(benchmark::State& state) {
  const v1::Asset& asset = Asset();
  for (auto _ : state) {
    auto text = inventory::MarshalJSON(asset);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_Write)->Name("labels-write")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  return bench::RunAndPrintRatios("nlohmann's parse of the same text");
}
