/*
 * Tests the bundle-identifier file helpers in a temporary home tree that does not exist yet.
 * Writing creates the directories and forces mode 0644, and rewriting replaces both contents and
 * mode. Removal reports whether a file was there and removes links rather than their targets. Bad
 * identifiers or unserialisable values change nothing on disk.
 */
#include "core/scheduling/LaunchAgentTestHelper.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/scheduling/LaunchAgentHelper.hpp"
#include "core/scheduling/LaunchAgentPlist.hpp"
#include "testing/TestEnvironment.hpp"

namespace riro {
namespace {

using riro::testing::readFile;
using riro::testing::TemporaryDirectory;
using riro::testing::writeFile;

unsigned modeOf(const std::filesystem::path& file) {
  struct stat status {};
  EXPECT_EQ(::lstat(file.c_str(), &status), 0) << file;
  // Keeps the permission bits of st_mode and drops the file-type bits; lstat reports on a link
  // itself rather than its target.
  return status.st_mode & 07777;
}

class LaunchAgentTestHelperTest : public ::testing::Test {
 protected:
  TemporaryDirectory dir_;
  // Three levels below the temporary directory, none of which exist until writePlistFile creates
  // them.
  std::filesystem::path agents_ = dir_.path() / "home" / "Library" / "LaunchAgents";
  std::map<std::string, std::int64_t> calendar_{{"Hour", 2}, {"Minute", 15}};
};

TEST_F(LaunchAgentTestHelperTest, WritesTheFullAgentWithMode0644IntoNewDirectories) {
  // A strict umask shows the mode is set, not left to chance.
  const mode_t previous = ::umask(077);
  const auto file = LaunchAgentTestHelper::writePlistFile(
      "com.quillbeam.Harborlift", {"/bin/harborlift", "backup"}, agents_, true, 600, calendar_,
      "/home/ana");
  ::umask(previous);

  EXPECT_EQ(file, agents_ / "com.quillbeam.Harborlift.backup.plist");
  EXPECT_EQ(modeOf(file), 0644u);
  EXPECT_EQ(LaunchAgentHelper::readPlist(file),
            LaunchAgentPlist::makePlist("com.quillbeam.Harborlift", {"/bin/harborlift", "backup"},
                                        true, 600, calendar_, "/home/ana"));

  // Rewriting replaces the contents and restores the mode.
  ::chmod(file.c_str(), 0600);
  LaunchAgentTestHelper::writePlistFile("com.quillbeam.Harborlift", {"/bin/other"}, agents_, false,
                                        std::nullopt, std::nullopt, "/home/ana");
  EXPECT_EQ(modeOf(file), 0644u);
  // The second write had no interval, so the key is gone rather than kept from the first file.
  EXPECT_EQ(LaunchAgentHelper::readPlist(file).count("StartInterval"), 0u);
}

TEST_F(LaunchAgentTestHelperTest, RemoveReportsWhetherAFileWasThere) {
  // agents_ does not exist yet, so this also shows that a missing directory counts as nothing
  // there.
  EXPECT_FALSE(LaunchAgentTestHelper::removePlistFile("com.quillbeam.Harborlift", agents_))
      << "a missing directory is not an error";
  LaunchAgentTestHelper::writePlistFile("com.quillbeam.Harborlift", {"/bin/x"}, agents_, false,
                                        std::nullopt, std::nullopt, "/home/ana");
  EXPECT_TRUE(LaunchAgentTestHelper::removePlistFile("com.quillbeam.Harborlift", agents_));
  EXPECT_FALSE(LaunchAgentTestHelper::removePlistFile("com.quillbeam.Harborlift", agents_));
  // The agent file was the only entry, so removing it leaves the directory empty.
  EXPECT_TRUE(std::filesystem::is_empty(agents_));

  // A link in the agent's place goes; what it points to stays.
  const auto target = dir_.path() / "target.plist";
  writeFile(target, "kept");
  std::filesystem::create_symlink(target, agents_ / "com.link.backup.plist");
  EXPECT_TRUE(LaunchAgentTestHelper::removePlistFile("com.link", agents_));
  EXPECT_EQ(readFile(target), "kept");
}

TEST_F(LaunchAgentTestHelperTest, BadIdentifiersTouchNothing) {
  std::filesystem::create_directories(agents_);
  // The victim sits exactly where "../victim" + ".backup.plist" would resolve from agents_, so its
  // unchanged contents show that neither call wrote or removed it.
  writeFile(agents_.parent_path() / "victim.backup.plist", "kept");
  EXPECT_THROW(LaunchAgentTestHelper::removePlistFile("../victim", agents_), std::invalid_argument);
  EXPECT_THROW(LaunchAgentTestHelper::writePlistFile("../victim", {"/bin/x"}, agents_, false,
                                                     std::nullopt, std::nullopt, "/h"),
               std::invalid_argument);
  EXPECT_EQ(readFile(agents_.parent_path() / "victim.backup.plist"), "kept");

  // A value XML cannot carry fails before the directory is made.
  const auto fresh = dir_.path() / "fresh";
  // Serialisation runs before create_directories, so this failure leaves fresh uncreated.
  EXPECT_THROW(LaunchAgentTestHelper::writePlistFile("com.x", {"/bin/\x01"}, fresh, false,
                                                     std::nullopt, std::nullopt, "/h"),
               platform::PropertyListError);
  EXPECT_FALSE(std::filesystem::exists(fresh));
}

}  // namespace
}  // namespace riro
