// A backup to a destination folder against the system's own tools on the same tree: the
// first run against `cp -a` followed by a flush (a backup's copies must be on disk before it
// records them; the bare `cp -a` is reported beside it), an unchanged run against a bare stat
// walk (nftw).
// Long (a 256 MiB file and 10,000 small ones per run): `./dev bench-backup` runs these alone.
#include <benchmark/benchmark.h>
#include <ftw.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "bench/Comparison.hpp"
#include "bench/Scratch.hpp"
#include "core/backup/BackupRun.hpp"
#include "core/providers/FolderStorageProvider.hpp"
#include "core/providers/MockTokenProvider.hpp"
#include "platform/AtomicFile.hpp"
#include "platform/RunBlocking.hpp"
#include "testing/FolderDestination.hpp"

namespace harborlift::bench {
namespace {

namespace fs = std::filesystem;

// 100 folders of 100 files of 4 KiB, and one file of 256 MiB.
const fs::path& sourceTree() {
  static Scratch scratch;
  static const fs::path tree = [] {
    const fs::path root = scratch.path() / "tree";
    const std::string small(4096, 's');
    for (int folder = 0; folder < 100; ++folder) {
      const fs::path dir = root / ("folder " + std::to_string(folder));
      fs::create_directories(dir);
      for (int file = 0; file < 100; ++file) {
        riro::platform::writeFileAtomically(dir / ("file " + std::to_string(file) + ".txt"), small);
      }
    }
    std::string large(256 << 20, '\0');
    for (std::size_t i = 0; i < large.size(); i += 4096) large[i] = static_cast<char>(i >> 12);
    riro::platform::writeFileAtomically(root / "large.bin", large);
    return root;
  }();
  return tree;
}

riro::BackupOutcome backUp(const fs::path& destination) {
  riro::testing::FolderDestination folder(destination);
  riro::BackupSettings settings = riro::testing::FolderDestination::ownerSettings();
  settings.parallelUploads = riro::FolderStorageProvider::suggestedParallelUploads;  // as `harborlift backup`
  return folder.backUp({sourceTree().string()}, std::move(settings));
}

// Flushes what earlier work left dirty, so that neither side pays for it.
void settle() { ::sync(); }

void BM_BackupFirstRun(benchmark::State& state) {
  sourceTree();
  for (auto _ : state) {
    state.PauseTiming();
    auto scratch = std::make_unique<Scratch>();
    riro::testing::FolderDestination prepared(scratch->path() / "destination");
    settle();
    state.ResumeTiming();
    const auto outcome = backUp(scratch->path() / "destination");
    if (outcome.report.uploadedFileCount != 10'001 || outcome.snapshots.size() != 1) {
      state.SkipWithError("not every file was copied, or no snapshot was written");
    }
    state.PauseTiming();
    scratch.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BackupFirstRun)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Times `command(copy)` into a fresh scratch directory's "copy" each iteration.
void timeCopyCommand(benchmark::State& state, const std::function<std::string(const std::string& copy)>& command) {
  sourceTree();
  for (auto _ : state) {
    state.PauseTiming();
    auto scratch = std::make_unique<Scratch>();
    const std::string line = command((scratch->path() / "copy").string());
    settle();
    state.ResumeTiming();
    if (std::system(line.c_str()) != 0) state.SkipWithError(("failed: " + line).c_str());
    state.PauseTiming();
    scratch.reset();
    state.ResumeTiming();
  }
}

void BM_BackupFirstRunCpA(benchmark::State& state) {
  timeCopyCommand(state, [](const std::string& copy) { return "cp -a '" + sourceTree().string() + "' '" + copy + "'"; });
}
BENCHMARK(BM_BackupFirstRunCpA)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same copy made durable as a backup's must be: cp -a, then one flush of the file system.
void BM_BackupFirstRunCpASync(benchmark::State& state) {
  timeCopyCommand(state, [](const std::string& copy) {
    return "cp -a '" + sourceTree().string() + "' '" + copy + "' && sync -f '" + copy + "'";
  });
}
BENCHMARK(BM_BackupFirstRunCpASync)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The steady state: a run after one that found every destination folder settled (versions
// are taken once a folder's times are two seconds old), as an hourly backup finds them.
void BM_BackupUnchangedRun(benchmark::State& state) {
  Scratch scratch;
  fs::create_directories(scratch.path() / "destination");
  backUp(scratch.path() / "destination");
  ::sleep(2);
  backUp(scratch.path() / "destination");
  for (auto _ : state) {
    const auto outcome = backUp(scratch.path() / "destination");
    if (outcome.report.unchangedFileCount != 10'001 || outcome.snapshots.size() != 1) {
      state.SkipWithError("files were taken as changed, or no snapshot was written");
    }
  }
}
BENCHMARK(BM_BackupUnchangedRun)->Unit(benchmark::kMillisecond)->UseRealTime();

int countEntry(const char*, const struct stat*, int, struct FTW*) { return 0; }

void BM_BackupUnchangedRunNftw(benchmark::State& state) {
  sourceTree();
  for (auto _ : state) {
    if (::nftw(sourceTree().c_str(), countEntry, 64, FTW_PHYS) != 0) state.SkipWithError("nftw failed");
  }
}
BENCHMARK(BM_BackupUnchangedRunNftw)->Unit(benchmark::kMillisecond)->UseRealTime();

// Bounded against the durable copy (a backup's copies are on disk before it records them);
// the bare `cp -a` is reported beside it.
const bool kFirstDurable = compare("BM_BackupFirstRun/iterations:3/real_time",
                                   "BM_BackupFirstRunCpASync/iterations:3/real_time", 1.3);
const bool kFirst = compare("BM_BackupFirstRun/iterations:3/real_time", "BM_BackupFirstRunCpA/iterations:3/real_time", 0);
const bool kUnchanged = compare("BM_BackupUnchangedRun/real_time", "BM_BackupUnchangedRunNftw/real_time", 2.0);

}  // namespace
}  // namespace harborlift::bench
