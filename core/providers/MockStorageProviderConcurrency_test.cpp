// The in-memory provider used from several threads at once. Run under the tsan preset too.
#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/providers/MockStorageProvider.hpp"
#include "core/providers/MockTokenProvider.hpp"
#include "platform/RunBlocking.hpp"
#include "testing/TestEnvironment.hpp"

namespace riro {
namespace {

using platform::runBlocking;

TEST(MockStorageProviderConcurrencyTest, FourThreadsGetUniqueIdentifiersAndLoseNothing) {
  constexpr int kThreads = 4;
  constexpr int kFilesPerThread = 200;
  MockStorageProvider provider;
  MockTokenProvider token;
  std::vector<std::string> folders(kThreads);
  std::vector<std::vector<std::string>> files(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      folders[t] = runBlocking(provider.createFolder("folder " + std::to_string(t), std::nullopt, token));
      for (int i = 0; i < kFilesPerThread; ++i) {
        const std::string name = "f" + std::to_string(i);
        files[t].push_back(runBlocking(provider.uploadFile(name, folders[t], token, {})));
        // Reads and short-lived items interleave with the other threads' writes.
        const std::string scratch = runBlocking(provider.copyFolder(folders[t], folders[t], token));
        runBlocking(provider.delete_(scratch, token));
        EXPECT_EQ(runBlocking(provider.searchFile(name, folders[t], token)), files[t].back());
        EXPECT_EQ(runBlocking(provider.listChildren(folders[t], token)).size(), files[t].size());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::set<std::string> unique;
  for (int t = 0; t < kThreads; ++t) {
    unique.insert(folders[t]);
    unique.insert(files[t].begin(), files[t].end());
    std::vector<std::string> listed;
    for (const ProviderItem& item : runBlocking(provider.listChildren(folders[t], token))) listed.push_back(item.id);
    EXPECT_EQ(listed, files[t]) << "folder " << t;  // creation order, nothing lost
  }
  EXPECT_EQ(unique.size(), static_cast<std::size_t>(kThreads * (1 + kFilesPerThread)));
  EXPECT_EQ(runBlocking(provider.listChildren(std::nullopt, token)).size(), static_cast<std::size_t>(kThreads));
  // Every identifier made, scratch copies included, was counted exactly once.
  EXPECT_EQ(runBlocking(provider.createFolder("last", std::nullopt, token)),
            "mock-" + std::to_string(kThreads * (1 + 2 * kFilesPerThread) + 1));
}

TEST(MockStorageProviderConcurrencyTest, ProgressCallbacksRunWithTheProviderUnlocked) {
  MockStorageProvider provider;
  MockTokenProvider token;
  runBlocking(provider.createFolder("A", std::nullopt, token));
  // Another thread uses the provider while the callback runs; with the lock held it would wait
  // until the callback returned, so the callback would see it time out.
  const auto usedMeanwhile = [&] {
    auto other = std::async(std::launch::async, [&] { return runBlocking(provider.validate("mock-1", token)); });
    return other.wait_for(std::chrono::seconds(10)) == std::future_status::ready && other.get();
  };
  bool duringUpload = false;
  runBlocking(provider.uploadFile("a.txt", std::nullopt, token, [&](double) { duringUpload = usedMeanwhile(); }));
  EXPECT_TRUE(duringUpload);
  bool duringDownload = false;
  const testing::TemporaryDirectory directory;
  runBlocking(provider.downloadFile("mock-1", directory.path() / "out", std::nullopt, token,
                                    [&](std::int64_t) { duringDownload = usedMeanwhile(); }));
  EXPECT_TRUE(duringDownload);
}

}  // namespace
}  // namespace riro
