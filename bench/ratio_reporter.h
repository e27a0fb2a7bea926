// A console reporter that also prints, at the end, each benchmark's time
// over its floor's: "name" against "name/floor", where a variant
// "name-variant" is measured against the same floor. A benchmark with the
// counter "peak_bytes" is compared by that counter instead.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // `floor` says what the floors measure, for the heading of the ratios.
  explicit RatioReporter(std::string floor = "protobuf alone on the same message") : floor_(std::move(floor)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    // With repetitions, the median stands for the figure (only aggregates
    // may be reported at all).
    for (const auto& r : runs) {
      auto peak = r.counters.find("peak_bytes");
      const double figure = peak != r.counters.end() ? peak->second.value : r.GetAdjustedRealTime();
      const std::string name = Named(r.run_name.str());
      if (r.run_type == Run::RT_Iteration && !medians_.count(name)) {
        times_[name] = figure;
      } else if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        times_[name] = figure;
        medians_.insert(name);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    static constexpr std::string_view kFloor = "/floor";
    std::printf("\nratio ours / floor (%s):\n", floor_.c_str());
    for (const auto& [name, t] : times_) {
      if (name.size() > kFloor.size() && name.compare(name.size() - kFloor.size(), kFloor.size(), kFloor) == 0) {
        continue;
      }
      std::string base = name.substr(0, name.find('-'));
      auto it = times_.find(base + std::string(kFloor));
      if (it == times_.end() || it->second <= 0) continue;
      std::printf("  %-24s %6.2f\n", name.c_str(), t / it->second);
    }
  }

 private:
  // The name without what the library adds for a row's settings (its own
  // clock, a fixed number of iterations).
  static std::string Named(const std::string& name) {
    std::string out;
    size_t from = 0;
    while (from <= name.size()) {
      size_t to = name.find('/', from);
      if (to == std::string::npos) to = name.size();
      std::string_view part(name.data() + from, to - from);
      if (part != "manual_time" && part.substr(0, 11) != "iterations:") {
        if (!out.empty()) out += '/';
        out.append(part);
      }
      from = to + 1;
    }
    return out;
  }

  std::string floor_;
  std::map<std::string, double> times_;
  std::set<std::string> medians_;
};

// The main of a benchmark program, after benchmark::Initialize and its own
// set-up: runs the benchmarks, prints the ratios (headed by what the floors
// measure), shuts down.
inline int RunAndPrintRatios(std::string floor = "protobuf alone on the same message") {
  RatioReporter reporter(std::move(floor));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
