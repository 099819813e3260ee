// The report history: saving into a full store against encoding and writing the same array,
// and decoding a full history file against parsing its JSON.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/MainQueue.hpp"
#include "bench/Comparison.hpp"
#include "bench/Scratch.hpp"
#include "core/reports/BackupReport.hpp"
#include "core/reports/ReportsStore.hpp"
#include "platform/AtomicFile.hpp"
#include "platform/CrossProcessNotificationCenter.hpp"
#include "platform/Uuid.hpp"

namespace harborlift::bench {
namespace {

using riro::BackupReport;
using riro::Date;

constexpr std::size_t kFullHistory = 50;

// A report of typical size: a few folders, a few failed files, a note.
BackupReport typicalReport(Date createdAt) {
  return BackupReport(riro::platform::makeUuid(), createdAt, false, 120, 4800, 3,
                      {"/Users/ana/Documents/Projects/Harborlift/notes.txt",
                       "/Users/ana/Pictures/2024/Holiday/IMG_0042.HEIC", "/Volumes/Disk/Archive/old.zip"},
                      {"/Users/ana/Documents", "/Users/ana/Pictures", "/Volumes/Disk/Archive"},
                      "Nightly run|restore-access:partial:1", false, riro::ReportKind::backup, std::nullopt,
                      std::nullopt);
}

std::vector<BackupReport> fullHistory() {
  std::vector<BackupReport> reports;
  const Date now = Date::now();
  for (std::size_t i = 0; i < kFullHistory; ++i) reports.push_back(typicalReport(now.addingSeconds(-3600.0 * double(i))));
  return reports;
}

// save() on a store already holding 50 reports: the new one goes in front, the oldest goes, and
// the store writes, announces and publishes. Its own reload after the announcement runs on its
// queue as it would in the application.
void BM_ReportsStoreSave50(benchmark::State& state) {
  Scratch scratch;
  const auto file = scratch.path() / "reports.json";
  riro::platform::writeFileAtomically(file, riro::encodeBackupReports(fullHistory()));
  riro::platform::CrossProcessNotificationCenter center(scratch.path() / "notify");
  riro::MainQueue main;
  riro::ReportsStore::Configuration configuration;
  configuration.storeURL = file;
  configuration.notificationCenter = &center;
  configuration.mainQueue = &main;
  auto store = std::make_unique<riro::ReportsStore>(std::move(configuration));
  const BackupReport report = typicalReport(Date::now());
  for (auto _ : state) {
    store->save(report);
    state.PauseTiming();
    main.runPending();  // the published lists, which the application's main loop would take
    state.ResumeTiming();
  }
}
// Real time: the work happens on the store's threads and on disk, not on this one.
BENCHMARK(BM_ReportsStoreSave50)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Encoding the same 50 reports and writing them atomically: the least a save can do.
void BM_ReportsStoreSave50_floor(benchmark::State& state) {
  Scratch scratch;
  const auto file = scratch.path() / "reports.json";
  const auto reports = fullHistory();
  for (auto _ : state) riro::platform::writeFileAtomically(file, riro::encodeBackupReports(reports));
}
BENCHMARK(BM_ReportsStoreSave50_floor)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Decoding a 50-report history file; the "per_report" counter is the time per report.
void BM_DecodeReports50(benchmark::State& state) {
  const std::string text = riro::encodeBackupReports(fullHistory());
  for (auto _ : state) benchmark::DoNotOptimize(riro::decodeBackupReports(text));
  state.SetItemsProcessed(state.iterations() * std::int64_t(kFullHistory));
  state.counters["per_report"] = benchmark::Counter(double(state.iterations() * std::int64_t(kFullHistory)),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DecodeReports50)->Unit(benchmark::kMicrosecond);

// Parsing the same text into a JSON tree without checking or building reports.
void BM_DecodeReports50_floor(benchmark::State& state) {
  const std::string text = riro::encodeBackupReports(fullHistory());
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
}
BENCHMARK(BM_DecodeReports50_floor)->Unit(benchmark::kMicrosecond);

const bool kRegistered = compare("BM_ReportsStoreSave50/real_time", "BM_ReportsStoreSave50_floor/real_time", 1.5) &&
                         compare("BM_DecodeReports50", "BM_DecodeReports50_floor", 0);

}  // namespace
}  // namespace harborlift::bench
