// computeKey against the least a lexical key costs: normalising both paths with
// std::filesystem::path::lexically_normal and comparing the results once.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/Comparison.hpp"
#include "core/transfers/MappingKey.hpp"

namespace harborlift::bench {
namespace {

struct Case {
  std::string path;
  std::string root;
};

// Paths as a backup run sees them: mostly inside the root, some spelled loosely, some outside.
// `accent` is spelled into the paths, `rootAccent` into the root folder.
std::vector<Case> cases(const std::string& accent, const std::string& rootAccent) {
  const std::string root = "/home/ana/Docu" + rootAccent + "ments/Proje" + rootAccent + "cts";
  const std::string base = "/home/ana/Docu" + accent + "ments/Proje" + accent + "cts";
  std::vector<Case> all;
  for (int i = 0; i < 1000; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 4) {
      case 0: all.push_back({base + "/p" + n + "/src/fi" + accent + "le" + n + ".txt", root}); break;
      case 1: all.push_back({base + "/./p" + n + "//notes/" + n + ".md/", root + "/"}); break;
      case 2: all.push_back({base + "/p" + n + "/build/../src/ma" + accent + "in.cpp", root}); break;
      default: all.push_back({"/home/ana/Music/album" + n + "/track.flac", root}); break;
    }
  }
  return all;
}

const std::vector<Case>& ascii() {
  static const std::vector<Case> all = cases("", "");
  return all;
}
constexpr const char* kDecomposed = "e\xCC\x81";  // "e" + U+0301 COMBINING ACUTE ACCENT
constexpr const char* kPrecomposed = "\xC3\xA9";  // U+00E9
// Decomposed accents in the paths and the root alike.
const std::vector<Case>& decomposed() {
  static const std::vector<Case> all = cases(kDecomposed, kDecomposed);
  return all;
}
// Decomposed paths under a precomposed root: every comparison goes through normalisation.
const std::vector<Case>& mixed() {
  static const std::vector<Case> all = cases(kDecomposed, kPrecomposed);
  return all;
}

void runComputeKey(benchmark::State& state, const std::vector<Case>& all) {
  for (auto _ : state) {
    for (const Case& c : all) benchmark::DoNotOptimize(riro::MappingKey::computeKey(c.path, c.root, "R1"));
  }
}

void runFloor(benchmark::State& state, const std::vector<Case>& all) {
  for (auto _ : state) {
    for (const Case& c : all) {
      const std::filesystem::path path = std::filesystem::path(c.path).lexically_normal();
      const std::filesystem::path root = std::filesystem::path(c.root).lexically_normal();
      benchmark::DoNotOptimize(path.native().compare(0, root.native().size(), root.native()));
    }
  }
}

void BM_computeKey_ascii(benchmark::State& state) { runComputeKey(state, ascii()); }
void BM_computeKey_ascii_floor(benchmark::State& state) { runFloor(state, ascii()); }
void BM_computeKey_decomposed(benchmark::State& state) { runComputeKey(state, decomposed()); }
void BM_computeKey_decomposed_floor(benchmark::State& state) { runFloor(state, decomposed()); }
void BM_computeKey_mixed(benchmark::State& state) { runComputeKey(state, mixed()); }
void BM_computeKey_mixed_floor(benchmark::State& state) { runFloor(state, mixed()); }
BENCHMARK(BM_computeKey_ascii)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_computeKey_ascii_floor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_computeKey_decomposed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_computeKey_decomposed_floor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_computeKey_mixed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_computeKey_mixed_floor)->Unit(benchmark::kMicrosecond);

const bool kRegistered = compare("BM_computeKey_ascii", "BM_computeKey_ascii_floor", 2.0) &&
                         compare("BM_computeKey_decomposed", "BM_computeKey_decomposed_floor", 0) &&
                         compare("BM_computeKey_mixed", "BM_computeKey_mixed_floor", 0);

}  // namespace
}  // namespace harborlift::bench
