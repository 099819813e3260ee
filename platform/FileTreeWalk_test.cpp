#include "platform/FileTreeWalk.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include <gtest/gtest.h>

#include "testing/TestEnvironment.hpp"

namespace riro::platform {
namespace {

using Type = FileStatus::Type;

struct Walked {
  std::map<std::string, FileStatus> entries;
  std::vector<std::string> order;
  std::vector<std::string> unreadable;
};

Walked walk(const std::filesystem::path& root) {
  Walked walked;
  walkFileTree(root, {[&](const FileTreeEntry& entry) {
                        walked.entries[entry.relativePath] = entry.status;
                        walked.order.push_back(entry.relativePath);
                      },
                      [&](const std::string& path, const std::error_code&) { walked.unreadable.push_back(path); }});
  return walked;
}

TEST(FileTreeWalkTest, ReportsEveryEntryWithoutFollowingLinks) {
  riro::testing::TemporaryDirectory dir;
  const auto root = dir.path() / "root";
  const auto outside = dir.path() / "outside";
  std::filesystem::create_directories(root / "b dir/nested");
  std::filesystem::create_directories(outside);
  riro::testing::writeFile(root / "a.txt", "hello");
  riro::testing::writeFile(root / "b dir/nested/é\nline", "");
  riro::testing::writeFile(outside / "secret", "x");
  std::filesystem::create_directory_symlink(outside, root / "link to outside");
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);

  const Walked walked = walk(root);
  EXPECT_TRUE(walked.unreadable.empty());
  EXPECT_EQ(walked.order, (std::vector<std::string>{"a.txt", "b dir", "b dir/nested", "b dir/nested/é\nline",
                                                    "link to outside", "pipe"}));
  EXPECT_EQ(walked.entries.at("a.txt").type, Type::regular);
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

TEST(FileTreeWalkTest, ARootThatIsALinkOrMissingIsUnreadable) {
  riro::testing::TemporaryDirectory dir;
  std::filesystem::create_directory(dir.path() / "real");
  std::filesystem::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  for (const char* name : {"link", "missing"}) {
    const Walked walked = walk(dir.path() / name);
    EXPECT_EQ(walked.unreadable, std::vector<std::string>{""}) << name;
    EXPECT_TRUE(walked.entries.empty()) << name;
  }
}

TEST(FileTreeWalkTest, AnUnlistableFolderIsReportedAndItsSiblingsWalked) {
  if (::geteuid() == 0) GTEST_SKIP() << "root lists every folder";
  riro::testing::TemporaryDirectory dir;
  std::filesystem::create_directories(dir.path() / "closed");
  riro::testing::writeFile(dir.path() / "open.txt", "x");
  std::filesystem::permissions(dir.path() / "closed", std::filesystem::perms::none);
  const Walked walked = walk(dir.path());
  std::filesystem::permissions(dir.path() / "closed", std::filesystem::perms::owner_all);
  EXPECT_EQ(walked.unreadable, std::vector<std::string>{"closed"});
  EXPECT_TRUE(walked.entries.contains("open.txt"));
}

}  // namespace
}  // namespace riro::platform
