/*
 * Checks Directory against a fresh temporary directory per test. Each test builds its tree with
 * std::filesystem, acts through the fixture's root_ and inspects the result by path again.
 * Failures are compared by the std::system_error code. The link-escape and read checks run twice:
 * once as they are, and once in a forked child whose seccomp filter makes openat2 fail with
 * ENOSYS, so the one-component-at-a-time fallback is exercised too.
 */
#include "platform/Directory.hpp"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <functional>

#include <gtest/gtest.h>

#include "testing/TestEnvironment.hpp"

namespace riro::platform {
namespace {

namespace fs = std::filesystem;
using riro::testing::readFile;
using riro::testing::writeFile;

// The error `run` throws; 0 when it throws none.
int errorOf(const std::function<void()>& run) {
  // Only std::system_error is caught; any other exception leaves errorOf and fails the test.
  try {
    run();
  } catch (const std::system_error& error) {
    return error.code().value();
  }
  return 0;
}

// Runs `checks` in a child process in which openat2 fails with ENOSYS, as on kernels before
// 5.6; the child's exit status is the number of checks that failed.
int failuresWithoutOpenat2(const std::function<int()>& checks) {
  // The filter cannot be removed once installed, so it goes into a child; the child inherits the
  // parent's memory and descriptors, so the captured root_ still works there.
  const pid_t child = ::fork();
  if (child == 0) {
    // Loads the syscall number; on a match with openat2 the jump falls through to the errno
    // return, otherwise it skips one instruction to the allow.
    struct ::sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct ::seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct ::sock_fprog program {};
    program.len = static_cast<unsigned short>(std::size(filter));
    program.filter = filter;
    // PR_SET_NO_NEW_PRIVS lets an unprivileged process install a filter; exit code 100 reports
    // that setup failed, which the caller sees as nonzero.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
      ::_exit(100);
    }
    // Confirms the filter works before any check runs: openat2 must now fail with ENOSYS,
    // otherwise the child exits with 101.
    if (::syscall(SYS_openat2, AT_FDCWD, ".", nullptr, 0) != -1 || errno != ENOSYS) ::_exit(101);
    // Starts at 100 so that an exception thrown by checks still counts as failure.
    int failures = 100;
    try {
      failures = checks();
    } catch (...) {
    }
    ::_exit(failures);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child ended by a signal has no exit status and counts as 200 failures.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

// dir_ is declared before root_, so the temporary directory exists before Directory::open runs in
// root_'s initialiser.
class DirectoryTest : public ::testing::Test {
 protected:
  // Paths for std::filesystem, used to set up and inspect the tree without going through
  // Directory.
  fs::path at(const std::string& relative) const { return dir_.path() / relative; }

  riro::testing::TemporaryDirectory dir_;
  Directory root_ = Directory::open(dir_.path());
};

TEST_F(DirectoryTest, OpensADirectoryButNotALinkToOne) {
  fs::create_directories(at("real/inner"));
  fs::create_directory_symlink("real", at("link"));
  writeFile(at("file"), "");
  const int linkError = errorOf([&] { Directory::open(at("link")); });
  // O_NOFOLLOW on the final link may give ELOOP, or ENOTDIR together with O_DIRECTORY, so either
  // is accepted.
  EXPECT_TRUE(linkError == ELOOP || linkError == ENOTDIR) << linkError;
  EXPECT_EQ(errorOf([&] { Directory::open(at("file")); }), ENOTDIR);
  // Only the final component is refused; "link" as a parent is followed.
  EXPECT_EQ(Directory::open(at("link/inner")).names(), std::vector<std::string>{}) << "a parent may be a link";
  try {
    Directory::open(at("missing"));
    FAIL() << "no error";
  } catch (const std::system_error& error) {
    // The message must name the path it could not open.
    EXPECT_NE(std::string(error.what()).find(at("missing").string()), std::string::npos) << error.what();
  }
}

// The operations that would leave the tree if a link were followed; the number that did not
// fail as they must.
int escapesThroughLinks(const Directory& root) {
  // ELOOP, ENOTDIR and EXDEV are the refusals the kernel gives for a link or an escape in either
  // resolution mode; anything else, success included, counts as an escape.
  int escapes = 0;
  const auto mustFail = [&](const std::function<void()>& run) {
    const int error = errorOf(run);
    if (error != ELOOP && error != ENOTDIR && error != EXDEV) ++escapes;
  };
  mustFail([&] { root.openChild("swapped"); });
  mustFail([&] { root.openBeneath("swapped/inner"); });
  mustFail([&] { root.openBeneath("real/swapped"); });
  mustFail([&] { root.openFileBeneath("swapped/secret", O_RDONLY); });
  mustFail([&] { root.openFileBeneath("real/link to file", O_RDONLY); });
  // With O_CREAT the risk is a new file outside; the test later checks that outside/created does
  // not exist.
  mustFail([&] { root.openFileBeneath("swapped/created", O_WRONLY | O_CREAT, 0600); });
  return escapes;
}

TEST_F(DirectoryTest, ADirectorySwappedForALinkIsNeverEntered) {
  riro::testing::TemporaryDirectory outside;
  fs::create_directory(outside.path() / "inner");
  writeFile(outside.path() / "secret", "secret");
  fs::create_directory(at("real"));
  // Absolute link targets, so that following any of them would leave the tree.
  fs::create_directory_symlink(outside.path(), at("swapped"));
  fs::create_directory_symlink(outside.path(), at("real/swapped"));
  fs::create_symlink(outside.path() / "secret", at("real/link to file"));
  writeFile(at("real/file"), "inside");

  EXPECT_EQ(escapesThroughLinks(root_), 0);
  // The child returns the escape count as its exit status, so 0 here means the componentwise walk
  // refused them all.
  EXPECT_EQ(failuresWithoutOpenat2([&] { return escapesThroughLinks(root_); }), 0);
  EXPECT_FALSE(fs::exists(outside.path() / "created"));

  const auto readsInside = [&] {
    char buffer[16] = {};
    const FileDescriptor fd = root_.openFileBeneath("real/file", O_RDONLY);
    // The zeroed 16-byte buffer keeps the 6 bytes read terminated; "real" holds three entries:
    // file, swapped and link to file.
    return ::read(fd.get(), buffer, sizeof buffer) == 6 && std::string(buffer) == "inside" &&
           root_.openBeneath("real").names().size() == 3;
  };
  EXPECT_TRUE(readsInside());
  EXPECT_EQ(failuresWithoutOpenat2([&] { return readsInside() ? 0 : 1; }), 0);
}

TEST_F(DirectoryTest, RelativePathsHoldOnlyPlainComponents) {
  fs::create_directories(at("a/b"));
  // componentsOf rejects each of these before any system call: "" and "/" yield an empty
  // component, "a/" a trailing one, and the rest a ".", ".." or empty one.
  for (const char* relative : {"", "/", "/a", "a/", "a//b", "./a", "a/./b", "a/../a/b", "..", ".", "a/b/.."}) {
    EXPECT_EQ(errorOf([&] { root_.openBeneath(relative); }), EINVAL) << '"' << relative << '"';
    EXPECT_EQ(errorOf([&] { root_.openFileBeneath(relative, O_RDONLY); }), EINVAL) << '"' << relative << '"';
  }
  // A name is one entry: nothing that reaches past the directory.
  for (const std::string name : {"", ".", "..", "a/b", "/a"}) {
    EXPECT_EQ(errorOf([&] { root_.openChild(name); }), EINVAL) << '"' << name << '"';
    EXPECT_EQ(errorOf([&] { root_.removeTree(name); }), EINVAL) << '"' << name << '"';
    EXPECT_EQ(errorOf([&] { root_.openFile(name, O_RDONLY); }), EINVAL) << '"' << name << '"';
  }
  // None of the refused removeTree calls may have removed anything.
  EXPECT_TRUE(fs::exists(at("a/b")));
}

TEST_F(DirectoryTest, CreatesFilesBeneathThroughPlainDirectories) {
  fs::create_directories(at("a/b"));
  {
    // The block closes the descriptor before the content is read back by path.
    const FileDescriptor fd = root_.openFileBeneath("a/b/new", O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_EQ(::write(fd.get(), "x", 1), 1);
  }
  EXPECT_EQ(readFile(at("a/b/new")), "x");
  EXPECT_EQ(root_.openBeneath("a/b").names(), std::vector<std::string>{"new"});
  // The kernel's ENOENT is passed through as the error code.
  EXPECT_EQ(errorOf([&] { root_.openBeneath("a/missing"); }), ENOENT);
}

TEST_F(DirectoryTest, AHeldDirectoryStaysTheSameDirectoryWhenItsPathIsReplaced) {
  fs::create_directory(at("work"));
  fs::create_directory(at("elsewhere"));
  // A held descriptor names the directory itself, so renaming it and putting a link at its old
  // path must not redirect either descriptor.
  const Directory work = root_.openChild("work");
  const Directory copy = work.duplicate();
  fs::rename(at("work"), at("moved"));
  fs::create_directory_symlink("elsewhere", at("work"));

  work.createFile("made", 0600);
  copy.makeDirectory("folder", 0700);
  EXPECT_TRUE(fs::exists(at("moved/made")));
  EXPECT_TRUE(fs::is_directory(at("moved/folder")));
  EXPECT_TRUE(fs::is_empty(at("elsewhere")));
}

TEST_F(DirectoryTest, NamesAreSortedBytewiseAndKeptAsBytes) {
  // char_traits<char> compares bytes as unsigned, so the order is "B", "_", "a", "a b", "b",
  // "caf\xc3\xa9", and the name starting with 0xff comes last.
  const std::vector<std::string> made = {"b", "a", "B", "\xff\xfe not UTF-8", "caf\xc3\xa9", "a b", "_"};
  for (const std::string& name : made) root_.createFile(name, 0600);
  std::vector<std::string> sorted = made;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(root_.names(), sorted);
  // Equal results show that namesOf rewinds its shared-offset duplicate rather than continuing
  // from the end of the last listing.
  EXPECT_EQ(root_.names(), sorted) << "a second listing starts from the beginning again";
  for (const std::string& name : made) EXPECT_EQ(root_.metadata(name).kind, EntryKind::regular);
}

TEST_F(DirectoryTest, MetadataOfAnEntryOrItsAbsence) {
  fs::create_symlink("nowhere", at("link"));
  // The link has no target yet is still reported as a link, since metadata does not follow it.
  EXPECT_EQ(root_.metadata("link").kind, EntryKind::symbolicLink);
  EXPECT_EQ(root_.metadataIfExists("missing"), std::nullopt);
  ASSERT_TRUE(root_.metadataIfExists("link"));
  EXPECT_EQ(errorOf([&] { root_.metadata("missing"); }), ENOENT);
}

TEST_F(DirectoryTest, MakeDirectoryIsFalseOnlyForARealDirectory) {
  EXPECT_TRUE(root_.makeDirectory("dir", 0750));
  // Only owner bits are checked, because the umask may clear group and other bits of 0750.
  EXPECT_EQ(fs::status(at("dir")).permissions() & fs::perms::owner_all, fs::perms::owner_all);
  EXPECT_FALSE(root_.makeDirectory("dir", 0750));
  fs::create_directory_symlink("dir", at("link to dir"));
  writeFile(at("file"), "");
  // fstatat without following sees a link, not a directory, so this is not the false case.
  EXPECT_EQ(errorOf([&] { root_.makeDirectory("link to dir", 0700); }), EEXIST);
  EXPECT_EQ(errorOf([&] { root_.makeDirectory("file", 0700); }), EEXIST);
}

TEST_F(DirectoryTest, MakesLinksAndSpecialFiles) {
  writeFile(at("file"), "content");
  root_.makeDirectory("sub", 0700);
  const Directory sub = root_.openChild("sub");
  sub.makeHardLink(root_, "file", "hard");
  EXPECT_EQ(sub.metadata("hard").inode, root_.metadata("file").inode);
  // Two names for one inode, hence a link count of 2.
  EXPECT_EQ(root_.metadata("file").linkCount, 2u);

  root_.makeSymbolicLink("link", "file");
  EXPECT_EQ(fs::read_symlink(at("link")), "file");
  // linkat with no flags links the symbolic link itself, not its target.
  sub.makeHardLink(root_, "link", "hard link to a link");
  EXPECT_EQ(sub.metadata("hard link to a link").kind, EntryKind::symbolicLink) << "linkat does not follow";

  root_.makeSpecialFile("fifo", EntryKind::fifo, 0640, 0);
  const EntryMetadata fifo = root_.metadata("fifo");
  EXPECT_EQ(fifo.kind, EntryKind::fifo);
  // Compares while ignoring the bits a 0022 umask clears.
  EXPECT_EQ(fifo.permissions & ~0022u, 0640u & ~0022u);
  // Only fifo, socket and device kinds are accepted; a regular file throws EINVAL before mknodat.
  EXPECT_EQ(errorOf([&] { root_.makeSpecialFile("regular", EntryKind::regular, 0600, 0); }), EINVAL);
  // symlinkat never replaces an existing entry.
  EXPECT_EQ(errorOf([&] { root_.makeSymbolicLink("file", "x"); }), EEXIST);
}

TEST_F(DirectoryTest, RenameReplacesOnlyWhenAskedAndMovesBetweenDirectories) {
  writeFile(at("from"), "new");
  writeFile(at("to"), "old");
  // Whichever branch rename takes, a refused rename must leave both files unchanged.
  EXPECT_EQ(errorOf([&] { root_.rename("from", "to", false); }), EEXIST);
  EXPECT_EQ(readFile(at("from")), "new");
  EXPECT_EQ(readFile(at("to")), "old");
  root_.rename("from", "fresh", false);
  EXPECT_EQ(readFile(at("fresh")), "new");
  root_.rename("fresh", "to", true);
  EXPECT_EQ(readFile(at("to")), "new");
  EXPECT_FALSE(fs::exists(at("fresh")));

  root_.makeDirectory("target", 0700);
  writeFile(at("target/to"), "replaced");
  // renameInto replaces an existing file in the target directory.
  root_.renameInto("to", root_.openChild("target"), "to");
  EXPECT_EQ(readFile(at("target/to")), "new");

  // remove with directory set only removes an empty directory.
  EXPECT_EQ(errorOf([&] { root_.remove("target", true); }), ENOTEMPTY);
  root_.openChild("target").remove("to", false);
  root_.remove("target", true);
  EXPECT_EQ(root_.names(), std::vector<std::string>{});
}

TEST_F(DirectoryTest, RemoveTreeRemovesEverythingBeneathButNothingALinkPointsTo) {
  riro::testing::TemporaryDirectory outside;
  writeFile(outside.path() / "keep", "keep");
  fs::create_directories(at("tree/a/b/c"));
  writeFile(at("tree/a/b/c/file"), "x");
  writeFile(at("tree/top"), "y");
  fs::create_directory_symlink(outside.path(), at("tree/a/out"));
  fs::create_directory_symlink(outside.path(), at("link to outside"));
  ::mkfifo(at("tree/a/fifo").c_str(), 0600);
  root_.removeTree("tree");
  root_.removeTree("link to outside");
  EXPECT_EQ(root_.names(), std::vector<std::string>{});
  EXPECT_EQ(readFile(outside.path() / "keep"), "keep");

  // ENOENT at the top is treated as already removed, so a missing name does not throw.
  root_.removeTree("missing");
  writeFile(at("file"), "");
  // A plain file is removed by the first unlinkat alone.
  root_.removeTree("file");
  EXPECT_FALSE(fs::exists(at("file")));
}

TEST_F(DirectoryTest, ErrorsNameTheEntry) {
  // Returns what() of the error, or "no error" when nothing is thrown.
  const auto messageOf = [](const std::function<void()>& run) -> std::string {
    try {
      run();
    } catch (const std::system_error& error) {
      return error.what();
    }
    return "no error";
  };
  EXPECT_NE(messageOf([&] { root_.openChild("missing child"); }).find("missing child"), std::string::npos);
  // For a relative path the message holds the whole path as given, not only the component that
  // failed.
  EXPECT_NE(messageOf([&] { root_.openBeneath("no/such/path"); }).find("no/such/path"), std::string::npos);
  EXPECT_NE(messageOf([&] { root_.remove("missing file", false); }).find("missing file"), std::string::npos);
}

}  // namespace
}  // namespace riro::platform
