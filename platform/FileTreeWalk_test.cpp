/*
 * Tests walkFileTree and listFileTree together. The `walk` helper records what the visitor-based
 * walk reports, then requires listFileTree on 1 and 3 threads to give the same paths in the same
 * order, equal statuses, and the same unreadable directories. The cases cover links, fifos, odd
 * names, many top-level folders, bad roots and an unlistable folder.
 */
#include "platform/FileTreeWalk.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include <gtest/gtest.h>

#include "testing/TestEnvironment.hpp"

namespace riro::platform {
namespace {

using Type = FileStatus::Type;

// `entries` gives lookup by path, while `order` keeps the order in which paths were reported.
struct Walked {
  std::map<std::string, FileStatus> entries;
  std::vector<std::string> order;
  std::vector<std::string> unreadable;
};

// Walks `root` and checks that listing it on several threads gives the same, in order.
Walked walk(const std::filesystem::path& root) {
  Walked walked;
  walkFileTree(root, {[&](const FileTreeEntry& entry) {
                        walked.entries[entry.relativePath] = entry.status;
                        walked.order.push_back(entry.relativePath);
                      },
                      [&](const std::string& path, const std::error_code&) { walked.unreadable.push_back(path); }});
  // One thread runs everything on the caller. Three threads add two helpers that share out the
  // top-level folders, so the merged result must still match the single walk.
  for (const unsigned threads : {1u, 3u}) {
    const FileTreeListing listing = listFileTree(root, threads);
    std::vector<std::string> order;
    for (const FileTreeEntry& entry : listing.entries) {
      order.push_back(entry.relativePath);
      // at() throws for a path that the plain walk never reported, which fails the test.
      EXPECT_EQ(entry.status, walked.entries.at(entry.relativePath)) << entry.relativePath;
    }
    std::vector<std::string> unreadable;
    for (const auto& [path, error] : listing.unreadableDirectories) unreadable.push_back(path);
    EXPECT_EQ(order, walked.order) << threads << " threads";
    EXPECT_EQ(unreadable, walked.unreadable) << threads << " threads";
  }
  return walked;
}

TEST(FileTreeWalkTest, ReportsEveryEntryWithoutFollowingLinks) {
  riro::testing::TemporaryDirectory dir;
  const auto root = dir.path() / "root";
  const auto outside = dir.path() / "outside";
  // A name with a space, nested two deep.
  std::filesystem::create_directories(root / "b dir/nested");
  std::filesystem::create_directories(outside);
  riro::testing::writeFile(root / "a.txt", "hello");
  // A name with a non-ASCII character and a newline must come back byte for byte.
  riro::testing::writeFile(root / "b dir/nested/é\nline", "");
  riro::testing::writeFile(outside / "secret", "x");
  // A directory link leading out of the tree must be reported as a link and never entered, so
  // "secret" must not appear.
  std::filesystem::create_directory_symlink(outside, root / "link to outside");
  // A fifo is only looked at with fstatat and never opened, so the walk cannot block on it.
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);

  const Walked walked = walk(root);
  EXPECT_TRUE(walked.unreadable.empty());
  // Byte order puts 'a' before 'b', 'l' and 'p', and each directory comes just before its own
  // contents.
  EXPECT_EQ(walked.order, (std::vector<std::string>{"a.txt", "b dir", "b dir/nested", "b dir/nested/é\nline",
                                                    "link to outside", "pipe"}));
  EXPECT_EQ(walked.entries.at("a.txt").type, Type::regular);
  // Five bytes of "hello".
  EXPECT_EQ(walked.entries.at("a.txt").size, 5);
  EXPECT_EQ(walked.entries.at("b dir").type, Type::directory);
  EXPECT_EQ(walked.entries.at("link to outside").type, Type::symbolicLink);
  EXPECT_EQ(walked.entries.at("pipe").type, Type::other);

  struct ::stat info {};
  ASSERT_EQ(::lstat((root / "a.txt").c_str(), &info), 0);
  EXPECT_EQ(walked.entries.at("a.txt").inode, info.st_ino);
  EXPECT_EQ(walked.entries.at("a.txt").modificationTimeNs, info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec);
  EXPECT_EQ(walked.entries.at("a.txt"), fileStatusNoFollow(root / "a.txt"));
}

TEST(FileTreeWalkTest, ManyFoldersListedOnSeveralThreadsKeepTheWalksOrder) {
  riro::testing::TemporaryDirectory dir;
  // Each index gives eight entries: the folder, its "inner", five files and a sibling file, so 96
  // in all. Byte order sorts "file 0" before "folder 0" and "folder 10" before "folder 2".
  for (int folder = 0; folder < 12; ++folder) {
    const auto path = dir.path() / ("folder " + std::to_string(folder)) / "inner";
    std::filesystem::create_directories(path);
    for (int file = 0; file < 5; ++file) riro::testing::writeFile(path / std::to_string(file), "x");
    riro::testing::writeFile(dir.path() / ("file " + std::to_string(folder)), "y");
  }
  EXPECT_EQ(walk(dir.path()).order.size(), 12u * 8);
}

TEST(FileTreeWalkTest, ARootThatIsALinkOrMissingIsUnreadable) {
  riro::testing::TemporaryDirectory dir;
  std::filesystem::create_directory(dir.path() / "real");
  std::filesystem::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  // A link as root fails the no-follow open, and a missing root fails with ENOENT. Both are
  // reported as an unreadable root with an empty path and no entries.
  for (const char* name : {"link", "missing"}) {
    const Walked walked = walk(dir.path() / name);
    EXPECT_EQ(walked.unreadable, std::vector<std::string>{""}) << name;
    EXPECT_TRUE(walked.entries.empty()) << name;
  }
}

TEST(FileTreeWalkTest, AnUnlistableFolderIsReportedAndItsSiblingsWalked) {
  // Root ignores the folder's permission bits and would list it.
  if (::geteuid() == 0) GTEST_SKIP() << "root lists every folder";
  riro::testing::TemporaryDirectory dir;
  std::filesystem::create_directories(dir.path() / "closed");
  riro::testing::writeFile(dir.path() / "open.txt", "x");
  // The parent is still readable, so "closed" is reported as a directory. Opening it then fails,
  // and it is reported as unreadable.
  std::filesystem::permissions(dir.path() / "closed", std::filesystem::perms::none);
  const Walked walked = walk(dir.path());
  // Access is restored straight after the walk, before any check runs.
  std::filesystem::permissions(dir.path() / "closed", std::filesystem::perms::owner_all);
  EXPECT_EQ(walked.unreadable, std::vector<std::string>{"closed"});
  EXPECT_TRUE(walked.entries.contains("open.txt"));
}

}  // namespace
}  // namespace riro::platform
