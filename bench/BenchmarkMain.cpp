// Runs every benchmark, then prints each operation's time against its floor.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

#include "bench/Comparison.hpp"

namespace harborlift::bench {
namespace {

// A function-local static, so compare() calls made from other files' static initialisers find the
// vector already built, whatever order those files are initialised in.
std::vector<Comparison>& registry() {
  static std::vector<Comparison> all;
  return all;
}

// Console output as usual, plus the time per iteration of each benchmark for the ratios, and
// of each statistic of a repeated one ("…_median").
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  // Stores each run's real time per iteration in seconds, keyed by its full benchmark name,
  // skipping failed runs and iteration runs with zero iterations. The time arrives in the run's
  // own unit: 250 in kMicrosecond divided by its multiplier 1e6 gives 0.00025 s. A later run with
  // the same name overwrites the earlier one.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || (run.run_type == Run::RT_Iteration && run.iterations == 0)) continue;
      seconds_[run.benchmark_name()] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  const std::map<std::string, double>& seconds() const { return seconds_; }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

// Takes the names by value and moves them in; always returns true, so `a && b && c` registers
// every pair.
bool compare(std::string operation, std::string floor, double target) {
  registry().push_back({std::move(operation), std::move(floor), target});
  return true;
}

const std::vector<Comparison>& comparisons() { return registry(); }

}  // namespace harborlift::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  harborlift::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n%-34s %-34s %8s %8s\n", "operation", "floor", "ratio", "target");
  for (const auto& comparison : harborlift::bench::comparisons()) {
    const auto& seconds = reporter.seconds();
    const auto op = seconds.find(comparison.operation);
    const auto floor = seconds.find(comparison.floor);
    // A pair is dropped without a line when either side did not run, for example when filtered
    // out, or when the floor's time is not positive, which also keeps the division below from
    // dividing by zero.
    if (op == seconds.end() || floor == seconds.end() || floor->second <= 0) continue;
    // For example, 30 µs against a 20 µs floor gives 1.50x; with a target of 1.2 that row prints
    // OVER.
    const double ratio = op->second / floor->second;
    if (comparison.target > 0) {
      std::printf("%-34s %-34s %7.2fx %7.2fx %s\n", comparison.operation.c_str(),
                  comparison.floor.c_str(), ratio, comparison.target,
                  ratio <= comparison.target ? "within" : "OVER");
    } else {
      std::printf("%-34s %-34s %7.2fx %8s\n", comparison.operation.c_str(), comparison.floor.c_str(),
                  ratio, "report");
    }
  }
  // OVER rows only show up in the table; the exit status stays 0 either way.
  return 0;
}
