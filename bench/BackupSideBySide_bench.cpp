// A backup of a real tree (a copy of /usr/include: thousands of small headers in deep folders,
// with symbolic links) beside the tools people use for the same job: `rsync -a` to a folder and,
// when installed, `restic backup` to a local repository. First runs into nothing, then unchanged
// runs over what the first left.
// Long: `./dev bench-backup` runs these with the other backup benchmarks.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "bench/Comparison.hpp"
#include "bench/Scratch.hpp"
#include "core/backup/BackupRun.hpp"
#include "core/providers/FolderStorageProvider.hpp"
#include "testing/FolderDestination.hpp"

namespace harborlift::bench {
namespace {

namespace fs = std::filesystem;

std::string quoted(const fs::path& path) {
  std::string out = "'";
  for (const char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The copy of the real tree; empty when there is none to copy.
const fs::path& realTree() {
  static Scratch scratch;
  static const fs::path tree = []() -> fs::path {
    const fs::path copy = scratch.path() / "include";
    if (!fs::is_directory("/usr/include")) return {};
    if (std::system(("cp -a /usr/include " + quoted(copy)).c_str()) != 0) return {};
    return copy;
  }();
  return tree;
}

bool have(const char* tool) { return std::system(("command -v " + std::string(tool) + " >/dev/null").c_str()) == 0; }

// Runs `line` quietly; false when it failed.
bool shell(const std::string& line) { return std::system((line + " >/dev/null 2>&1").c_str()) == 0; }

riro::BackupOutcome backUp(const fs::path& destination) {
  riro::testing::FolderDestination folder(destination);
  riro::BackupSettings settings = riro::testing::FolderDestination::ownerSettings();
  settings.parallelUploads = riro::FolderStorageProvider::suggestedParallelUploads;  // as `harborlift backup`
  return folder.backUp({realTree().string()}, std::move(settings));
}

// One way of backing the tree up: `first` into an empty `target`, `again` over what it left.
struct Tool {
  std::function<bool(const fs::path& target)> first;
  std::function<bool(const fs::path& target)> again;
};

const Tool kHarborlift{
    [](const fs::path& target) {
      riro::testing::FolderDestination prepared(target);
      return backUp(target).report.success;
    },
    [](const fs::path& target) {
      const auto outcome = backUp(target);
      return outcome.report.success && outcome.report.uploadedFileCount == 0;
    }};

const Tool kRsync{
    [](const fs::path& target) { return shell("rsync -a " + quoted(realTree() / "") + " " + quoted(target)); },
    [](const fs::path& target) { return shell("rsync -a " + quoted(realTree() / "") + " " + quoted(target)); }};

// restic's own cache lives beside its repository, so no run reads the user's.
std::string restic(const fs::path& target, const std::string& arguments) {
  return "RESTIC_PASSWORD=bench RESTIC_CACHE_DIR=" + quoted(target / "cache") + " restic --quiet -r " +
         quoted(target / "repository") + " " + arguments;
}
const Tool kRestic{
    [](const fs::path& target) {
      return shell(restic(target, "init")) && shell(restic(target, "backup " + quoted(realTree())));
    },
    [](const fs::path& target) { return shell(restic(target, "backup " + quoted(realTree()))); }};

bool usable(benchmark::State& state, const char* tool) {
  if (realTree().empty()) {
    state.SkipWithError("no /usr/include to copy");
    return false;
  }
  if (tool != nullptr && !have(tool)) {
    state.SkipWithError((std::string(tool) + " is not installed (./dev bench-backup installs it)").c_str());
    return false;
  }
  return true;
}

void timeFirst(benchmark::State& state, const Tool& tool, const char* needs) {
  if (!usable(state, needs)) return;
  for (auto _ : state) {
    state.PauseTiming();
    auto scratch = std::make_unique<Scratch>();
    const fs::path target = scratch->path() / "target";
    fs::create_directories(target);
    state.ResumeTiming();
    if (!tool.first(target)) state.SkipWithError("the first run failed");
    state.PauseTiming();
    scratch.reset();
    state.ResumeTiming();
  }
}

void timeAgain(benchmark::State& state, const Tool& tool, const char* needs) {
  if (!usable(state, needs)) return;
  Scratch scratch;
  const fs::path target = scratch.path() / "target";
  fs::create_directories(target);
  if (!tool.first(target)) {
    state.SkipWithError("the first run failed");
    return;
  }
  for (auto _ : state) {
    if (!tool.again(target)) state.SkipWithError("the unchanged run failed, or copied files");
  }
}

void BM_BackupRealTreeFirst(benchmark::State& state) { timeFirst(state, kHarborlift, nullptr); }
void BM_BackupRealTreeFirstRsync(benchmark::State& state) { timeFirst(state, kRsync, "rsync"); }
void BM_BackupRealTreeFirstRestic(benchmark::State& state) { timeFirst(state, kRestic, "restic"); }
void BM_BackupRealTreeAgain(benchmark::State& state) { timeAgain(state, kHarborlift, nullptr); }
void BM_BackupRealTreeAgainRsync(benchmark::State& state) { timeAgain(state, kRsync, "rsync"); }
void BM_BackupRealTreeAgainRestic(benchmark::State& state) { timeAgain(state, kRestic, "restic"); }

BENCHMARK(BM_BackupRealTreeFirst)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BackupRealTreeFirstRsync)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BackupRealTreeFirstRestic)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BackupRealTreeAgain)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_BackupRealTreeAgainRsync)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_BackupRealTreeAgainRestic)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Reported, not bounded: the aim is to be below 1 in all four.
const bool kFirstRsync = compare("BM_BackupRealTreeFirst/iterations:3/real_time",
                                 "BM_BackupRealTreeFirstRsync/iterations:3/real_time", 0);
const bool kFirstRestic = compare("BM_BackupRealTreeFirst/iterations:3/real_time",
                                  "BM_BackupRealTreeFirstRestic/iterations:3/real_time", 0);
const bool kAgainRsync = compare("BM_BackupRealTreeAgain/iterations:5/real_time",
                                 "BM_BackupRealTreeAgainRsync/iterations:5/real_time", 0);
const bool kAgainRestic = compare("BM_BackupRealTreeAgain/iterations:5/real_time",
                                  "BM_BackupRealTreeAgainRestic/iterations:5/real_time", 0);

}  // namespace
}  // namespace harborlift::bench
