// Resumable-session probes through the shared HTTP session, against a loopback upload server
// started in the same run: one probe against a bare curl_easy_perform on a reused handle, and
// a thousand probes in flight at once against the same thousand sent one after another.
#include <curl/curl.h>
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "bench/Comparison.hpp"
#include "core/transfers/ReconciliationHelpers.hpp"
#include "platform/HttpSession.hpp"
#include "platform/RunBlocking.hpp"
#include "testing/LoopbackUploadServer.hpp"

namespace harborlift::bench {
namespace {

namespace R = riro::ReconciliationHelpers;
using riro::testing::LoopbackUploadServer;

constexpr std::int64_t kTotal = 1'000'000;
constexpr int kProbes = 1000;

// Server and client each hold a descriptor per connection: lift the soft limit to the hard
// one before the shared session sizes its connection cap from it.
const bool kOpenFilesRaised = [] {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  return true;
}();

// CPU time of the whole process (caller, the session's thread and the server), in seconds.
double processCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Wall time on a busy machine is mostly waiting for a core, and the session hands each probe
// between threads twice more than a blocking call does; the process's CPU per probe shows the
// work itself, whatever the load.
void reportCpuPerProbe(benchmark::State& state, double cpuAtStart) {
  state.counters["process_cpu_per_probe"] =
      benchmark::Counter((processCpuSeconds() - cpuAtStart) / double(state.iterations()));
}

void BM_ProbeThroughSession(benchmark::State& state) {
  LoopbackUploadServer server;
  server.addSession("/s", kTotal, 4096);
  const std::string url = server.url("/s");
  const double cpuAtStart = processCpuSeconds();
  // One coroutine awaits the probes one after another, as a caller's task would.
  riro::platform::runBlocking([](benchmark::State& timed, std::string address) -> asio::awaitable<void> {
    for (auto _ : timed) {
      if (co_await R::probeResumableSessionSync(address, kTotal, 10) != 4096) timed.SkipWithError("wrong answer");
    }
  }(state, url));
  reportCpuPerProbe(state, cpuAtStart);
}
// Repeated, and compared by medians: three busy threads share two cores here, and a single
// run of either side can land badly.
BENCHMARK(BM_ProbeThroughSession)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(7);

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// The same request on one easy handle, set up once: the least a probe can cost.
void BM_ProbeThroughSession_floor(benchmark::State& state) {
  LoopbackUploadServer server;
  server.addSession("/s", kTotal, 4096);
  const std::string url = server.url("/s");
  CURL* easy = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Length: 0");
  headers = curl_slist_append(headers, ("Content-Range: bytes */" + std::to_string(kTotal)).c_str());
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "PUT");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 10000L);
  const double cpuAtStart = processCpuSeconds();
  for (auto _ : state) {
    long status = 0;
    if (curl_easy_perform(easy) != CURLE_OK || curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
        status != 308) {
      state.SkipWithError("request failed");
    }
  }
  reportCpuPerProbe(state, cpuAtStart);
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
}
BENCHMARK(BM_ProbeThroughSession_floor)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(7);

// A server whose every answer comes 10 ms late, with one session per probe.
struct DelayedServer {
  LoopbackUploadServer server;
  std::vector<std::string> urls;
  DelayedServer() {
    for (int i = 0; i < kProbes; ++i) {
      const std::string path = "/s" + std::to_string(i);
      server.addSession(path, kTotal, i + 1);
      urls.push_back(server.url(path));
    }
    server.setDelay(std::chrono::milliseconds(10));
  }
};

void BM_ThousandProbesInFlight(benchmark::State& state) {
  DelayedServer delayed;
  for (auto _ : state) {
    std::vector<std::optional<std::int64_t>> offsets(kProbes);
    asio::io_context context;
    for (int i = 0; i < kProbes; ++i) {
      asio::co_spawn(context, R::probeResumableSessionSync(delayed.urls[i], kTotal, 60),
                     [&offsets, i](std::exception_ptr, std::optional<std::int64_t> offset) { offsets[i] = offset; });
    }
    context.run();
    for (int i = 0; i < kProbes; ++i) {
      if (offsets[i] != i + 1) state.SkipWithError("wrong answer");
    }
  }
  state.counters["connections_cap"] = double(riro::platform::HttpSession::shared().maxConnections());
}
BENCHMARK(BM_ThousandProbesInFlight)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The same thousand probes, each awaited before the next is sent (about 10 s).
void BM_ThousandProbesInFlight_floor(benchmark::State& state) {
  DelayedServer delayed;
  for (auto _ : state) {
    for (int i = 0; i < kProbes; ++i) {
      if (riro::platform::runBlocking(R::probeResumableSessionSync(delayed.urls[i], kTotal, 60)) != i + 1) {
        state.SkipWithError("wrong answer");
      }
    }
  }
}
BENCHMARK(BM_ThousandProbesInFlight_floor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The "floor" of the second pair is the slow side: the in-flight run should take at most
// a twentieth of it.
const bool kRegistered =
    kOpenFilesRaised &&
    compare("BM_ProbeThroughSession/repeats:7/real_time_median", "BM_ProbeThroughSession_floor/repeats:7/real_time_median",
            1.3) &&
    compare("BM_ThousandProbesInFlight/iterations:3/real_time", "BM_ThousandProbesInFlight_floor/iterations:1/real_time",
            0.05);

}  // namespace
}  // namespace harborlift::bench
