// A notification's trip from a post in one process to an observer's wake-up in another,
// measured as a ping-pong against the same ping-pong over pipes.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <semaphore>
#include <thread>

#include "bench/Comparison.hpp"
#include "platform/CrossProcessNotificationCenter.hpp"

namespace harborlift::bench {
namespace {

using riro::platform::CrossProcessNotificationCenter;

// The child answers every "ping" with a "pong" until killed. It is forked before this process
// starts any thread of its own, and builds its centre after the fork.
pid_t startResponder(const std::filesystem::path& directory) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  CrossProcessNotificationCenter center(directory);
  center.addObserver("ping", [&center] { center.post("pong"); });
  center.post("ready");
  for (;;) ::pause();
}

void BM_notificationRoundTrip(benchmark::State& state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "harborlift-notify-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  const std::filesystem::path directory = pattern;
  std::counting_semaphore<> answered(0);
  std::binary_semaphore ready(0);
  pid_t child = -1;
  {
    child = startResponder(directory);
    CrossProcessNotificationCenter center(directory);
    center.addObserver("ready", [&] { ready.release(); });
    center.addObserver("pong", [&] { answered.release(); });
    if (!ready.try_acquire_for(std::chrono::seconds(10))) {
      state.SkipWithError("responder did not start");
    } else {
      for (auto _ : state) {
        center.post("ping");
        if (!answered.try_acquire_for(std::chrono::seconds(10))) {
          state.SkipWithError("a notification was lost");
          break;
        }
      }
    }
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  std::filesystem::remove_all(directory);
}
BENCHMARK(BM_notificationRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_notificationRoundTrip_pipeFloor(benchmark::State& state) {
  int toChild[2];
  int toParent[2];
  if (::pipe(toChild) != 0 || ::pipe(toParent) != 0) std::abort();
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(toChild[1]);
    ::close(toParent[0]);
    char byte;
    while (::read(toChild[0], &byte, 1) == 1 && ::write(toParent[1], &byte, 1) == 1) {
    }
    ::_exit(0);
  }
  ::close(toChild[0]);
  ::close(toParent[1]);
  char byte = 'p';
  for (auto _ : state) {
    benchmark::DoNotOptimize(::write(toChild[1], &byte, 1));
    benchmark::DoNotOptimize(::read(toParent[0], &byte, 1));
  }
  ::close(toChild[1]);
  ::waitpid(child, nullptr, 0);
  ::close(toParent[0]);
}
BENCHMARK(BM_notificationRoundTrip_pipeFloor)->Unit(benchmark::kMicrosecond);

const bool kRegistered =
    compare("BM_notificationRoundTrip", "BM_notificationRoundTrip_pipeFloor", 0);

}  // namespace
}  // namespace harborlift::bench
