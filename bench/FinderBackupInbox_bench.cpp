// writePath and drainPaths against the bare system calls they are made of.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/Comparison.hpp"
#include "bench/Scratch.hpp"
#include "core/handoff/FinderBackupInbox.hpp"
#include "platform/Uuid.hpp"

namespace harborlift::bench {
namespace {

namespace Inbox = riro::FinderBackupInbox;
// The same payload goes into every entry, so each write and read moves the same number of bytes.
constexpr std::string_view kPath = "/Users/ana/Documents/Projects/Harborlift Hand-off";
constexpr int kDrainEntries = 10'000;

void BM_writePath(benchmark::State& state) {
  Scratch container;
  for (auto _ : state) Inbox::writePath(kPath, container.path());
}
BENCHMARK(BM_writePath);

// create temp, write, fsync, rename, fsync directory: what any atomic entry write must do.
void BM_writePath_floor(benchmark::State& state) {
  Scratch container;
  const auto inbox = Inbox::inboxDirectory(container.path());
  std::filesystem::create_directories(inbox);
  // Gives each iteration its own name, so the O_EXCL open does not meet an earlier file. The third
  // iteration writes ".3.tmp" and renames it to "3.path". The entries pile up, since nothing here
  // removes them.
  int counter = 0;
  for (auto _ : state) {
    const std::string name = std::to_string(++counter);
    const auto temporary = inbox / ("." + name + ".tmp");
    const auto target = inbox / (name + ".path");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    benchmark::DoNotOptimize(::write(fd, kPath.data(), kPath.size()));
    ::fsync(fd);
    ::close(fd);
    ::rename(temporary.c_str(), target.c_str());
    // Syncing the directory after the rename is what makes the new name itself durable, not just
    // the file's bytes.
    const int dir = ::open(inbox.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::fsync(dir);
    ::close(dir);
  }
}
BENCHMARK(BM_writePath_floor);

// Each entry gets a fresh UUID name, so a refill never collides with files already present.
// Nothing is fsynced, which keeps the untimed setup short.
void fillInbox(const std::filesystem::path& inbox) {
  std::filesystem::create_directories(inbox);
  for (int i = 0; i < kDrainEntries; ++i) {
    const auto file = inbox / (riro::platform::makeUuidString() + ".path");
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    benchmark::DoNotOptimize(::write(fd, kPath.data(), kPath.size()));
    ::close(fd);
  }
}

void BM_drainPaths10k(benchmark::State& state) {
  Scratch container;
  for (auto _ : state) {
    // Only the drain is timed. Every one of the 10 iterations starts by adding 10,000 entries.
    state.PauseTiming();
    fillInbox(Inbox::inboxDirectory(container.path()));
    state.ResumeTiming();
    benchmark::DoNotOptimize(Inbox::drainPaths(container.path()));
  }
}
// A fixed iteration count adds "/iterations:10" to the reported name, which is why the comparison
// below spells that suffix.
BENCHMARK(BM_drainPaths10k)->Unit(benchmark::kMillisecond)->Iterations(10);

// readdir, open, read, close, unlink: the least a drain can do.
void BM_drainPaths10k_floor(benchmark::State& state) {
  Scratch container;
  const auto inbox = Inbox::inboxDirectory(container.path());
  for (auto _ : state) {
    state.PauseTiming();
    fillInbox(inbox);
    state.ResumeTiming();
    std::vector<std::string> paths;
    const int dirFd = ::open(inbox.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // closedir closes the descriptor it was given, so the DIR gets a duplicate. dirFd then stays
    // usable for openat and unlinkat and is closed on its own.
    DIR* dir = ::fdopendir(::dup(dirFd));
    while (const dirent* entry = ::readdir(dir)) {
      // Skips "." and "..", and also any hidden name such as a ".N.tmp" temporary.
      if (entry->d_name[0] == '.') continue;
      const int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_CLOEXEC);
      char buffer[4096];
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      ::close(fd);
      // An empty or unreadable file adds no path, but it is still unlinked below.
      if (got > 0) paths.emplace_back(buffer, static_cast<std::size_t>(got));
      ::unlinkat(dirFd, entry->d_name, 0);
    }
    ::closedir(dir);
    ::close(dirFd);
    benchmark::DoNotOptimize(paths);
  }
}
BENCHMARK(BM_drainPaths10k_floor)->Unit(benchmark::kMillisecond)->Iterations(10);

// Each name must match the reporter's benchmark name exactly, or that pair is silently left out of
// the table.
const bool kRegistered = compare("BM_writePath", "BM_writePath_floor", 1.2) &&
                         compare("BM_drainPaths10k/iterations:10",
                                 "BM_drainPaths10k_floor/iterations:10", 1.3);

}  // namespace
}  // namespace harborlift::bench
