// revisionsToDelete on 100,000 revisions in random order against the least any such choice
// costs: reading every time with the same parser and stable-sorting the (time, revision) pairs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <utility>
#include <vector>

#include "bench/Comparison.hpp"
#include "core/providers/InternetDateTime.hpp"
#include "core/providers/RevisionPruner.hpp"

namespace harborlift::bench {
namespace {

using riro::RevisionMetadata;

// Passed only to revisionsToDelete; the floor benchmark sorts every revision and never uses it.
constexpr std::int64_t kKeepRecent = 10;

// Times over a few years, a third with fractions, some with offsets, a few unusable; one in
// fifty pinned. Fixed seed, so every run measures the same list.
const std::vector<RevisionMetadata>& revisions() {
  // A function-local static filled by an immediately invoked lambda, so the list is built once on
  // first use, outside every timed loop, and both benchmarks read the same list.
  static const std::vector<RevisionMetadata> all = [] {
    std::mt19937_64 random(20260501);
    std::vector<RevisionMetadata> list;
    list.reserve(100'000);
    for (int i = 0; i < 100'000; ++i) {
      char text[64];
      const int year = 2022 + static_cast<int>(random() % 5);
      const int month = 1 + static_cast<int>(random() % 12);
      const int day = 1 + static_cast<int>(random() % 28);
      const int hour = static_cast<int>(random() % 24);
      const int minute = static_cast<int>(random() % 60);
      const int second = static_cast<int>(random() % 60);
      // Cases 0 and 1 (a third) add milliseconds, case 2 (a sixth) a +02:00 offset, and cases 3 to
      // 5 (half) plain UTC.
      switch (random() % 6) {
        case 0:
        case 1:
          std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", year, month, day, hour, minute,
                        second, static_cast<int>(random() % 1000));
          break;
        case 2:
          std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d+02:00", year, month, day, hour, minute,
                        second);
          break;
        default:
          std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", year, month, day, hour, minute, second);
      }
      std::optional<std::string> time = text;
      // About one in a hundred revisions loses its time altogether.
      if (random() % 100 == 0) time.reset();
      // The fourth field is true for about one in fifty revisions.
      list.push_back({"rev-" + std::to_string(random()), std::move(time), 4096, random() % 50 == 0});
    }
    return list;
  }();
  return all;
}

void BM_revisionsToDelete(benchmark::State& state) {
  const auto& list = revisions();
  // DoNotOptimize keeps the returned result alive so the call cannot be dropped.
  for (auto _ : state) benchmark::DoNotOptimize(riro::RevisionPruner::revisionsToDelete(list, kKeepRecent));
}
BENCHMARK(BM_revisionsToDelete)->Unit(benchmark::kMillisecond);

void BM_revisionsToDelete_floor(benchmark::State& state) {
  const auto& list = revisions();
  for (auto _ : state) {
    std::vector<std::pair<double, const RevisionMetadata*>> pairs;
    pairs.reserve(list.size());
    for (const RevisionMetadata& revision : list) {
      const auto time = revision.modifiedTime ? riro::parseInternetDateTime(*revision.modifiedTime) : std::nullopt;
      // A missing or unparsable time becomes distantPast, which places that revision last in the
      // descending order.
      pairs.emplace_back(time.value_or(riro::Date::distantPast()).unixSeconds(), &revision);
    }
    // Descending by seconds; stable, so revisions with equal times keep their input order.
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    benchmark::DoNotOptimize(pairs.data());
  }
}
BENCHMARK(BM_revisionsToDelete_floor)->Unit(benchmark::kMillisecond);

// The call runs during static initialisation because its result initialises a namespace-scope
// constant.
const bool kRegistered = compare("BM_revisionsToDelete", "BM_revisionsToDelete_floor", 1.5);

}  // namespace
}  // namespace harborlift::bench
