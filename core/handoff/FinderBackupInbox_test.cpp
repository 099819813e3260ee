/*
 * Tests the helpers that hand folders from a file-manager extension to the main app. It covers how
 * identifiers, group names and menu titles are derived, and a file-based inbox. In the inbox,
 * writePath and writeBookmark each drop one entry into the FinderBackupInbox folder of a
 * container, and drainPaths and drainBookmarks read those entries and remove them. Each fixture
 * test runs in an IsolatedEnvironmentTest with its own root, so container_ and inbox_ start out
 * absent. The checks pin down entry naming, drain order, which entries a drain takes, removes or
 * leaves alone, the refusal of links and special files, the size cap, and that a failed write
 * leaves nothing behind.
 */
#include "core/handoff/FinderBackupInbox.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>

#include <gtest/gtest.h>

#include "testing/TestEnvironment.hpp"

namespace riro {
namespace {

namespace Inbox = FinderBackupInbox;
using riro::testing::readFile;
using riro::testing::writeFile;

// Entry names of `dir`, sorted, so a comparison does not depend on the order the directory yields
// them in.
std::vector<std::string> namesIn(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Turns text into the byte vector that writeBookmark takes, byte for byte.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Only an exact, case-sensitive ".FinderSync" suffix is stripped. A lowercase suffix or no suffix
// returns the input unchanged, and an input that is only the suffix yields an empty identifier.
TEST(FinderBackupInboxIdentifiersTest, MainIdentifierFromExtensionIdentifier) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"com.quillbeam.Harborlift.FinderSync", "com.quillbeam.Harborlift"},
      {"com.quillbeam.Harborlift.mas.debug.FinderSync", "com.quillbeam.Harborlift.mas.debug"},
      {"com.quillbeam.Harborlift", "com.quillbeam.Harborlift"},
      {"com.quillbeam.Harborlift.findersync", "com.quillbeam.Harborlift.findersync"},
      {".FinderSync", ""},
      {"", ""},
  };
  for (const auto& [extension, main] : cases) {
    EXPECT_EQ(Inbox::containingAppBundleIdentifier(extension), main) << extension;
  }
}

// The group comes from the identifier's ending alone: ".mas", ".debug" and ".mas.debug" keep their
// own group and every other ending falls back to the default group. The title, by contrast,
// switches to the MAS form whenever ".mas" appears anywhere, so ".massive" and ".mas.beta" get the
// MAS title but the default group.
TEST(FinderBackupInboxIdentifiersTest, GroupTitleAndNotificationFollowTheBuildVariant) {
  struct Case {
    std::string_view main;
    std::string_view group;
    std::string_view title;
  };
  const Case cases[] = {
      {"com.quillbeam.Harborlift", "group.com.quillbeam.Harborlift", "Send to Harborlift"},
      {"com.quillbeam.Harborlift.debug", "group.com.quillbeam.Harborlift.debug", "Send to Harborlift"},
      {"com.quillbeam.Harborlift.mas", "group.com.quillbeam.Harborlift.mas", "Send to Harborlift MAS"},
      {"com.quillbeam.Harborlift.mas.debug", "group.com.quillbeam.Harborlift.mas.debug",
       "Send to Harborlift MAS"},
      // Only the suffix decides the group; the title is a substring test.
      {"org.other.App.mas", "group.com.quillbeam.Harborlift.mas", "Send to Harborlift MAS"},
      {"com.quillbeam.Harborlift.massive", "group.com.quillbeam.Harborlift", "Send to Harborlift MAS"},
      {"com.quillbeam.Harborlift.mas.beta", "group.com.quillbeam.Harborlift", "Send to Harborlift MAS"},
      {"com.quillbeam.Harborlift.DEBUG", "group.com.quillbeam.Harborlift", "Send to Harborlift"},
      {"", "group.com.quillbeam.Harborlift", "Send to Harborlift"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Inbox::appGroupIdentifier(c.main), c.group) << c.main;
    EXPECT_EQ(Inbox::menuTitle(c.main), c.title) << c.main;
  }
  // The notification name is the main identifier with ".finderBackupDarwin" appended.
  EXPECT_EQ(Inbox::darwinNotificationName("com.quillbeam.Harborlift.mas"),
            "com.quillbeam.Harborlift.mas.finderBackupDarwin");
}

// Fixture whose container lives under the isolated root. The inbox is the container's
// "FinderBackupInbox" child, which the tests create or replace as each case needs.
class FinderBackupInboxTest : public riro::testing::IsolatedEnvironmentTest {
 protected:
  std::filesystem::path container_ = root() / "container";
  std::filesystem::path inbox_ = container_ / "FinderBackupInbox";
};

TEST_F(FinderBackupInboxTest, ContainerAndInboxLocations) {
  // A named group resolves beneath the environment's containers root. An empty group name yields
  // no container at all.
  EXPECT_EQ(Inbox::containerURL("group.com.quillbeam.Harborlift"),
            containersRoot() / "group.com.quillbeam.Harborlift");
  EXPECT_EQ(Inbox::containerURL(""), std::nullopt);
  EXPECT_EQ(Inbox::inboxDirectory(container_), inbox_);
}

// Covers exact bytes, including a newline and non-ASCII bytes, and duplicate paths.
TEST_F(FinderBackupInboxTest, PathsComeBackByteForByteInEntryNameOrder) {
  const std::vector<std::string> written = {
      "/Users/ana/My Photos", "/Users/ana/line\nbreak", "/Volumes/Disk/\xC3\x85rsrapport",
      "/Users/ana/My Photos"};
  // The same path is written twice on purpose: each write must make its own entry.
  for (const auto& path : written) Inbox::writePath(path, container_);

  const auto names = namesIn(inbox_);
  ASSERT_EQ(names.size(), 4u) << "the same folder twice gives two entries";
  // Entry names are uppercase version-4 UUIDs followed by ".path". Both the "4" version digit and
  // the 8/9/A/B variant digit are checked.
  const std::regex entryName("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\.path");
  std::vector<std::string> expectedOrder;
  for (const auto& name : names) {
    EXPECT_TRUE(std::regex_match(name, entryName)) << name;
    // Reading the entries in sorted-name order gives the order the drain must return.
    expectedOrder.push_back(readFile(inbox_ / name));
  }

  const auto drained = Inbox::drainPaths(container_);
  EXPECT_EQ(drained, expectedOrder);
  auto sortedDrained = drained;
  auto sortedWritten = written;
  std::sort(sortedDrained.begin(), sortedDrained.end());
  std::sort(sortedWritten.begin(), sortedWritten.end());
  // Comparing sorted copies shows that nothing was lost or altered, whatever the order.
  EXPECT_EQ(sortedDrained, sortedWritten);
  // The drain removes every entry it returned, so a second drain finds nothing.
  EXPECT_TRUE(namesIn(inbox_).empty());
  EXPECT_TRUE(Inbox::drainPaths(container_).empty());
}

TEST_F(FinderBackupInboxTest, BookmarksAreOpaqueBytes) {
  const std::vector<std::uint8_t> bookmark = {0x62, 0x6F, 0x6F, 0x6B, 0x00, 0xFF, 0x0A};
  Inbox::writeBookmark(bookmark, container_);
  const auto names = namesIn(inbox_);
  ASSERT_EQ(names.size(), 1u);
  // A UUID is 36 characters and ".bookmark" is 9, so the entry name is 45 characters long.
  EXPECT_EQ(names[0].size(), 45u);
  // Each drain takes only its own extension, so the bookmark survives a path drain.
  EXPECT_TRUE(Inbox::drainPaths(container_).empty()) << "a path drain must not take bookmarks";
  EXPECT_EQ(Inbox::drainBookmarks(container_), std::vector<std::vector<std::uint8_t>>{bookmark});
  EXPECT_TRUE(namesIn(inbox_).empty());
}

// Draining a container that does not exist returns nothing and must not create any directory as a
// side effect.
TEST_F(FinderBackupInboxTest, MissingOrEmptyInboxDrainsToNothingAndIsNotCreated) {
  EXPECT_TRUE(Inbox::drainPaths(container_).empty());
  EXPECT_TRUE(Inbox::drainBookmarks(container_).empty());
  EXPECT_FALSE(std::filesystem::exists(container_));
  std::filesystem::create_directories(inbox_);
  EXPECT_TRUE(Inbox::drainPaths(container_).empty());
  // An empty but existing inbox also drains to nothing, and the inbox directory itself stays in
  // place.
  EXPECT_TRUE(std::filesystem::is_directory(inbox_)) << "the inbox itself is never removed";
}

// Entries with the right extension that yield nothing are deleted: the empty ones and the one
// whose bytes the path drain rejects. Extensions in another case, other suffixes and ".tmp" files
// are not inbox entries, so they stay.
TEST_F(FinderBackupInboxTest, EntriesThatYieldNothingAreRemovedAndOthersLeftAlone) {
  std::filesystem::create_directories(inbox_);
  writeFile(inbox_ / "A-empty.path", "");
  writeFile(inbox_ / "B-latin1.path", "/Users/J\xF6rg");
  writeFile(inbox_ / "C-good.path", "/Users/ana");
  writeFile(inbox_ / "D-empty.bookmark", "");
  writeFile(inbox_ / "E-caps.PATH", "/Users/caps");
  writeFile(inbox_ / "F-caps.Bookmark", "x");
  writeFile(inbox_ / "notes.txt", "hello");
  writeFile(inbox_ / "G.path.tmp", "/half/written");

  EXPECT_EQ(Inbox::drainPaths(container_), std::vector<std::string>{"/Users/ana"});
  EXPECT_TRUE(Inbox::drainBookmarks(container_).empty());
  EXPECT_EQ(namesIn(inbox_),
            (std::vector<std::string>{"E-caps.PATH", "F-caps.Bookmark", "G.path.tmp", "notes.txt"}));
}

// Symbolic links are removed as links, whether they point at a file or nowhere, and nothing reads
// or touches their targets. A directory and a FIFO named like entries are skipped rather than
// removed or opened.
TEST_F(FinderBackupInboxTest, DrainNeverFollowsLinksNorRemovesDirectoriesOrSpecialFiles) {
  std::filesystem::create_directories(inbox_);
  const auto outside = root() / "outside.path";
  writeFile(outside, "/secret/elsewhere");
  std::filesystem::create_symlink(outside, inbox_ / "A-link.path");
  std::filesystem::create_symlink(root() / "nowhere", inbox_ / "B-dangling.path");
  std::filesystem::create_directory(inbox_ / "C-dir.path");
  writeFile(inbox_ / "C-dir.path" / "D.path", "/inside/a/directory");
  // The FIFO checks that the drain does not open a special file; opening a FIFO for reading would
  // block.
  ASSERT_EQ(::mkfifo((inbox_ / "E-fifo.path").c_str(), 0600), 0);
  writeFile(inbox_ / "F-good.path", "/Users/ana");

  EXPECT_EQ(Inbox::drainPaths(container_), std::vector<std::string>{"/Users/ana"});
  EXPECT_EQ(readFile(outside), "/secret/elsewhere") << "the link's target must be untouched";
  // Only the two links and the good entry are gone afterwards.
  EXPECT_EQ(namesIn(inbox_), (std::vector<std::string>{"C-dir.path", "E-fifo.path"}));
  EXPECT_EQ(namesIn(inbox_ / "C-dir.path"), std::vector<std::string>{"D.path"});
}

// The inbox itself is replaced by a link to another directory, and neither drain nor write may act
// through it.
TEST_F(FinderBackupInboxTest, SymbolicLinkInPlaceOfTheInboxIsNeitherDrainedNorWritten) {
  const auto elsewhere = root() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  writeFile(elsewhere / "X.path", "/Users/victim");
  std::filesystem::create_directories(container_);
  std::filesystem::create_directory_symlink(elsewhere, inbox_);
  EXPECT_TRUE(Inbox::drainPaths(container_).empty());
  EXPECT_EQ(readFile(elsewhere / "X.path"), "/Users/victim");
  // An entry behind the link would never be drained: the write must fail visibly.
  EXPECT_THROW(Inbox::writePath("/Users/ana", container_), std::filesystem::filesystem_error);
  EXPECT_THROW(Inbox::writeBookmark(bytes("b"), container_), std::filesystem::filesystem_error);
  // Neither write placed a file behind the link.
  EXPECT_EQ(namesIn(elsewhere), std::vector<std::string>{"X.path"});
}

// The size cap is inclusive: exactly maxEntryBytes is accepted, and one byte more makes the entry
// yield nothing and be removed, for paths and bookmarks alike.
TEST_F(FinderBackupInboxTest, OversizedEntryYieldsNothingAndIsRemoved) {
  std::filesystem::create_directories(inbox_);
  writeFile(inbox_ / "A-limit.path", std::string(Inbox::maxEntryBytes, 'a'));
  writeFile(inbox_ / "B-over.path", std::string(Inbox::maxEntryBytes + 1, 'b'));
  writeFile(inbox_ / "C-over.bookmark", std::string(Inbox::maxEntryBytes + 1, 'c'));

  const auto paths = Inbox::drainPaths(container_);
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0].size(), Inbox::maxEntryBytes);
  EXPECT_TRUE(Inbox::drainBookmarks(container_).empty());
  EXPECT_TRUE(namesIn(inbox_).empty());
}

// A regular file sits where the inbox directory should be, so the write must throw and leave that
// file unchanged.
TEST_F(FinderBackupInboxTest, WriteFailsWhenTheInboxCannotBeCreated) {
  std::filesystem::create_directories(container_);
  writeFile(inbox_, "a file where the inbox should be");
  EXPECT_THROW(Inbox::writePath("/Users/ana", container_), std::filesystem::filesystem_error);
  EXPECT_EQ(readFile(inbox_), "a file where the inbox should be");
}

// The 64 KiB bookmark is larger than the 4096-byte file-size limit, so writing it fails.
TEST_F(FinderBackupInboxTest, FailedWriteLeavesNoEntryAndNoTemporary) {
  Inbox::writePath("/Users/first", container_);
  // A file-size limit makes the write itself fail, whatever the privileges of the test.
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  // With SIGXFSZ ignored, exceeding RLIMIT_FSIZE makes the write return an error instead of
  // killing the test process.
  const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = previous;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // Only the soft limit is lowered, so restoring `previous` afterwards is allowed without
  // privileges.
  EXPECT_THROW(Inbox::writeBookmark(bytes(std::string(64 * 1024, 'x')), container_), std::system_error);
  ::setrlimit(RLIMIT_FSIZE, &previous);
  ::signal(SIGXFSZ, previousHandler);

  // The failed write must leave neither a finished entry nor a temporary file.
  EXPECT_EQ(namesIn(inbox_).size(), 1u) << "only the earlier entry may remain";
  EXPECT_EQ(Inbox::drainPaths(container_), std::vector<std::string>{"/Users/first"});
}

}  // namespace
}  // namespace riro
