/*
 * Backs up a folder holding one 48 MiB file and one 5-byte file to a folder destination, records
 * every progress report, and checks that the byte count ends at the total, never falls, and moves
 * at least twice before any file finishes.
 */
#include "core/backup/BackupRun.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "core/providers/FolderStorageProvider.hpp"
#include "core/providers/MockTokenProvider.hpp"
#include "platform/RunBlocking.hpp"
#include "testing/FolderDestination.hpp"
#include "testing/TestEnvironment.hpp"

namespace riro {
namespace {

namespace fs = std::filesystem;

TEST(BackupRunTest, ProgressMovesWhileALargeFileIsCopied) {
  riro::testing::TemporaryDirectory root;
  const fs::path source = root.path() / "Documents";
  fs::create_directories(source);
  fs::create_directories(root.path() / "destination");
  // 48 << 20 is 50,331,648 bytes, large enough that several reports are expected while it is
  // copied.
  constexpr std::int64_t kSize = 48 << 20;
  riro::testing::writeFile(source / "large.bin", std::string(kSize, 'x'));
  riro::testing::writeFile(source / "small.txt", "small");

  riro::testing::FolderDestination destination(root.path() / "destination");
  std::vector<BackupProgress> seen;
  BackupSettings settings = riro::testing::FolderDestination::ownerSettings();
  settings.parallelUploads = 1;  // the large file first, alone
  settings.progress = [&](const BackupProgress& progress) { seen.push_back(progress); };
  const BackupOutcome outcome = destination.backUp({source.string()}, std::move(settings));

  ASSERT_EQ(outcome.report.uploadedFileCount, 2);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().filesDone, 2);
  // Both totals are kSize plus the 5 bytes of "small".
  EXPECT_EQ(seen.back().bytesDone, kSize + 5);
  EXPECT_EQ(seen.back().bytesTotal, kSize + 5);
  int withinTheLargeFile = 0;
  std::int64_t before = 0;
  for (const BackupProgress& progress : seen) {
    EXPECT_GE(progress.bytesDone, before) << "never backwards without a retry";
    before = progress.bytesDone;
    // Counts reports sent while no file is done yet and bytesDone lies strictly between zero and
    // kSize, that is, partway through the large file.
    if (progress.filesDone == 0 && progress.bytesDone > 0 && progress.bytesDone < kSize) ++withinTheLargeFile;
  }
  EXPECT_GE(withinTheLargeFile, 2) << "the count moves chunk by chunk";
}

}  // namespace
}  // namespace riro
