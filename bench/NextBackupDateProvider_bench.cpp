// nextBackupDate must cost the same whether the last run was an hour ago or never (the distant
// past, some 17.7 million hours or a billion minutes back): each pair is compared with itself.
// The settings live in an in-memory store, so the times are those of the computation.
#include <benchmark/benchmark.h>

#include "bench/Comparison.hpp"
#include "core/scheduling/NextBackupDateProvider.hpp"

namespace harborlift::bench {
namespace {

using riro::Date;
using riro::platform::Calendar;
using riro::platform::InMemoryUserDefaults;
using riro::platform::PropertyList;

const Date kNow = Date::fromUnixSeconds(1777640400.5);  // 2026-05-01T13:00:00.5Z

void run(benchmark::State& state, PropertyList::Dictionary settings, bool lastRunAnHourAgo) {
  if (lastRunAnHourAgo) settings.emplace("scheduler.lastRunTimestamp", PropertyList(kNow.addingSeconds(-3600)));
  const InMemoryUserDefaults defaults(std::move(settings));
  const Calendar calendar("UTC", "en_US");
  for (auto _ : state) {
    benchmark::DoNotOptimize(riro::NextBackupDateProvider::nextBackupDate(defaults, kNow, calendar));
  }
}

PropertyList::Dictionary hourly() { return {{"scheduler.mode", PropertyList("Hourly")}}; }
PropertyList::Dictionary everyMinute() {
  return {{"scheduler.mode", PropertyList("Custom")},
          {"scheduler.customMinutes", PropertyList(1)},
          {"scheduler.customUnit", PropertyList("minutes")}};
}

void BM_nextHourly_lastRunHourAgo(benchmark::State& state) { run(state, hourly(), true); }
void BM_nextHourly_distantPast(benchmark::State& state) { run(state, hourly(), false); }
void BM_nextEveryMinute_lastRunHourAgo(benchmark::State& state) { run(state, everyMinute(), true); }
void BM_nextEveryMinute_distantPast(benchmark::State& state) { run(state, everyMinute(), false); }
BENCHMARK(BM_nextHourly_lastRunHourAgo);
BENCHMARK(BM_nextHourly_distantPast);
BENCHMARK(BM_nextEveryMinute_lastRunHourAgo);
BENCHMARK(BM_nextEveryMinute_distantPast);

const bool kRegistered =
    compare("BM_nextHourly_distantPast", "BM_nextHourly_lastRunHourAgo", 1.5) &&
    compare("BM_nextEveryMinute_distantPast", "BM_nextEveryMinute_lastRunHourAgo", 1.5);

}  // namespace
}  // namespace harborlift::bench
