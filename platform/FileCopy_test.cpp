/*
 * Checks copyFileContents against real files in a per-test temporary directory, both the bytes
 * written and which exception type each failure raises, and that a failed copy leaves no target
 * behind.
 */
#include "platform/FileCopy.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testing/TestEnvironment.hpp"

namespace riro::platform {
namespace {

class FileCopyTest : public ::testing::Test {
 protected:
  riro::testing::TemporaryDirectory dir_;
  std::filesystem::path source_ = dir_.path() / "source";
  std::filesystem::path target_ = dir_.path() / "target";
};

TEST_F(FileCopyTest, CopiesTheWholeContentAndReportsProgress) {
  // 3 MiB plus 17 bytes is no multiple of either chunk size, and the i*7 pattern makes misplaced
  // bytes show.
  std::string content(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  riro::testing::writeFile(source_, content);
  std::int64_t last = 0;
  EXPECT_EQ(copyFileContents(source_, target_, [&](std::int64_t done) {
              // Progress must strictly grow, and its last value must equal the returned total.
              EXPECT_GT(done, last);
              last = done;
            }),
            static_cast<std::int64_t>(content.size()));
  EXPECT_EQ(last, static_cast<std::int64_t>(content.size()));
  EXPECT_EQ(riro::testing::readFile(target_), content);
}

TEST_F(FileCopyTest, AnEmptyFileIsCopied) {
  riro::testing::writeFile(source_, "");
  EXPECT_EQ(copyFileContents(source_, target_), 0);
  EXPECT_TRUE(std::filesystem::is_regular_file(target_));
}

TEST_F(FileCopyTest, NeverReplacesAnExistingTarget) {
  riro::testing::writeFile(source_, "new");
  riro::testing::writeFile(target_, "old");
  EXPECT_THROW(copyFileContents(source_, target_), std::system_error);
  EXPECT_EQ(riro::testing::readFile(target_), "old");
}

TEST_F(FileCopyTest, SourceFailuresAreTellable) {
  EXPECT_THROW(copyFileContents(source_, target_), SourceFileError) << "missing source";
  // O_NOFOLLOW makes opening the link fail, which must surface as a source error rather than a
  // target one.
  std::filesystem::create_symlink("/etc/hostname", source_);
  EXPECT_THROW(copyFileContents(source_, target_), SourceFileError) << "a link is not followed";
  EXPECT_FALSE(std::filesystem::exists(target_));
}

TEST_F(FileCopyTest, ASourceChangedDuringTheCopyFailsAndLeavesNoTarget) {
  // 64 MiB spans several chunks, so progress runs while most of the file is still uncopied and the
  // rewrite lands mid-copy.
  riro::testing::writeFile(source_, std::string(64 << 20, 'a'));
  bool touched = false;
  EXPECT_THROW(copyFileContents(source_, target_,
                                [&](std::int64_t) {
                                  if (touched) return;
                                  touched = true;
                                  riro::testing::writeFile(source_, "shorter now");
                                }),
               SourceChangedError);
  EXPECT_FALSE(std::filesystem::exists(target_));
}

}  // namespace
}  // namespace riro::platform
