/*
 * Tests isCaseInsensitive on an ordinary temporary directory and on its error paths. Where the
 * process may mount one, it also uses a case-folding tmpfs with one folded and one plain
 * directory. Each case also checks that no probe file is left behind.
 */
#include "platform/FileSystemTraits.hpp"

#include <sys/ioctl.h>
#include <sys/mount.h>
#include <linux/fs.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <system_error>

#include <gtest/gtest.h>

#include "platform/FileDescriptor.hpp"
#include "testing/TestEnvironment.hpp"

namespace riro::platform {
namespace {

namespace fs = std::filesystem;

TEST(FileSystemTraitsTest, AnOrdinaryDirectoryIsCaseSensitiveAndTheProbeIsGone) {
  riro::testing::TemporaryDirectory dir;
  // This name looks like a lowercased probe name. It must neither be reused nor make the directory
  // seem case-insensitive, and afterwards it must be the only entry, which shows that the probe
  // was removed.
  riro::testing::writeFile(dir.path() / "harborliftcaseprobe-0000000000000000", "a name the probe must not take for its own");
  EXPECT_FALSE(isCaseInsensitive(dir.path()));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(FileSystemTraitsTest, AProbeThatCannotBeMadeThrowsNamingTheDirectory) {
  riro::testing::TemporaryDirectory dir;
  try {
    // The directory itself cannot be opened, so the error is thrown before any probe exists, and
    // its message must carry the path.
    isCaseInsensitive(dir.path() / "missing");
    FAIL() << "no error";
  } catch (const std::system_error& error) {
    EXPECT_NE(std::string(error.what()).find((dir.path() / "missing").string()), std::string::npos) << error.what();
  }
  // Permission bits do not stop root, so the read-only case would not fail.
  if (::geteuid() == 0) return;  // root writes anywhere
  fs::create_directory(dir.path() / "read-only");
  // Read and search, but no write. openat with O_CREAT fails with EACCES rather than EEXIST, so
  // the call throws on the first attempt.
  fs::permissions(dir.path() / "read-only", fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_THROW(isCaseInsensitive(dir.path() / "read-only"), std::system_error);
}

TEST(FileSystemTraitsTest, ACaseFoldingDirectoryIsCaseInsensitive) {
  // tmpfs folds case (Linux 6.13 and later) in a directory flagged so while it is empty.
  riro::testing::TemporaryDirectory dir;
  // Mounting needs privileges and a kernel whose tmpfs supports casefold. Otherwise the test is
  // skipped with the reason.
  if (::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "casefold=utf8") != 0) {
    GTEST_SKIP() << "no case-folding tmpfs here (needs root and a kernel that folds case, 6.13 or later): " << std::strerror(errno);
  }
  // Detaches the mount on every way out, failed ASSERTs included. It is declared after `dir`, so
  // it runs before the directory is destroyed.
  struct Unmount {
    const fs::path& path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{dir.path()};
  // Case folding can only be flagged on an empty directory. "plain" sits on the same mount without
  // the flag, which shows the answer belongs to the directory and not to the file system.
  fs::create_directory(dir.path() / "folded");
  fs::create_directory(dir.path() / "plain");
  {
    // The inner scope closes the descriptor before the probes run.
    FileDescriptor folded(::open((dir.path() / "folded").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int flags = 0;
    ASSERT_EQ(::ioctl(folded.get(), FS_IOC_GETFLAGS, &flags), 0) << std::strerror(errno);
    flags |= FS_CASEFOLD_FL;
    ASSERT_EQ(::ioctl(folded.get(), FS_IOC_SETFLAGS, &flags), 0) << std::strerror(errno);
  }
  EXPECT_TRUE(isCaseInsensitive(dir.path() / "folded"));
  EXPECT_FALSE(isCaseInsensitive(dir.path() / "plain"));
  // The probe made in the folded directory was removed too.
  EXPECT_TRUE(fs::is_empty(dir.path() / "folded"));
}

}  // namespace
}  // namespace riro::platform
