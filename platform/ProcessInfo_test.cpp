/*
 * Tests the process name against the test binary's file name. It also tests that the per-user
 * temporary directory is created with mode 0700, narrowed when wider, and refused when a link or a
 * file takes its place.
 */
#include "platform/ProcessInfo.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/TestEnvironment.hpp"

namespace riro::platform {
namespace {

using riro::testing::ScopedEnvironmentVariable;
using riro::testing::TemporaryDirectory;

// lstat, so the mode is the entry's own even when it is a link. The mask keeps the permission and
// special bits only.
mode_t modeOf(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

TEST(ProcessInfoTest, ProcessNameIsTheProgramsFileName) {
  // Depends on the test executable being named platform_tests.
  EXPECT_EQ(processName(), "platform_tests");
}

TEST(ProcessInfoTest, TemporaryDirectoryIsPrivateToTheUser) {
  TemporaryDirectory scratch;
  // Points the system temp directory at the scratch folder, so the test never touches the real
  // one.
  ScopedEnvironmentVariable tmpdir("TMPDIR", scratch.path().string());
  const auto expected = scratch.path() / ("harborlift-" + std::to_string(::geteuid()));

  EXPECT_EQ(userTemporaryDirectory(), expected);
  EXPECT_EQ(modeOf(expected), 0700u);

  // Widens the permissions to check that the next call narrows them back to 0700.
  ASSERT_EQ(::chmod(expected.c_str(), 0777), 0);
  EXPECT_EQ(userTemporaryDirectory(), expected);
  EXPECT_EQ(modeOf(expected), 0700u) << "a directory others could use is narrowed";

  std::filesystem::remove(expected);
  std::filesystem::create_directory(scratch.path() / "planted");
  // O_NOFOLLOW makes opening the link fail, so no directory is returned.
  std::filesystem::create_directory_symlink(scratch.path() / "planted", expected);
  EXPECT_EQ(userTemporaryDirectory(), std::nullopt) << "a link in its place is not followed";

  std::filesystem::remove(expected);
  testing::writeFile(expected, "not a directory");
  EXPECT_EQ(userTemporaryDirectory(), std::nullopt);
}

}  // namespace
}  // namespace riro::platform
