/*
 * Checks the upload journal through round trips on a temporary file: a copy recorded by one
 * instance is looked up by a fresh instance reading the same file. The cases cover the stamp
 * match, names that are not UTF-8, a journal kept for another destination, a torn last line, and
 * forgetting one root.
 */
#include "core/backup/UploadJournal.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "platform/BoundedFileRead.hpp"
#include "testing/TestEnvironment.hpp"

namespace riro {
namespace {

// Every call gives the same stamp, so two nodes differ only in their item name.
SnapshotNode storedFile(std::string item) {
  SnapshotNode node;
  node.kind = platform::EntryKind::regular;
  node.size = 5;
  node.modificationTimeNs = 1'700'000'000'000000001;
  node.changeTimeNs = 1'700'000'000'000000002;
  node.inode = 77;
  node.content = ContentReference{std::move(item), "1700000000000000003", platform::sha256Of("hello")};
  return node;
}

class UploadJournalTest : public ::testing::Test {
 protected:
  riro::testing::TemporaryDirectory dir_;
  std::filesystem::path file_ = dir_.path() / "Caches" / "uploads.journal";
};

TEST_F(UploadJournalTest, AStoredCopyIsFoundOnlyWhileItsFileKeepsItsStamp) {
  const SnapshotNode node = storedFile("item\n1");
  // The name ends in a byte that is not valid UTF-8, which exercises the Base64 encoding of paths.
  UploadJournal(file_, "dest-A").record("root", "sub/é\xff", node);

  const UploadJournal reread(file_, "dest-A");
  EXPECT_EQ(reread.find("root", "sub/é\xff", node), node.content) << "names that are not UTF-8 survive";
  EXPECT_FALSE(reread.find("other-root", "sub/é\xff", node));

  // Each part of the stamp on its own tells a changed file.
  const std::vector<void (*)(SnapshotNode&)> changes = {
      [](SnapshotNode& n) { n.size += 1; },
      [](SnapshotNode& n) { n.modificationTimeNs += 1; },
      [](SnapshotNode& n) { n.changeTimeNs += 1; },
      [](SnapshotNode& n) { n.inode += 1; },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    SnapshotNode changed = node;
    changes[i](changed);
    EXPECT_FALSE(reread.find("root", "sub/é\xff", changed)) << "change " << i;
  }
}

TEST_F(UploadJournalTest, AnotherDestinationsJournalIsNeverRead) {
  UploadJournal(file_, "dest-A").record("root", "a", storedFile("x"));
  // Opening the journal for dest-B finds a foreign header and rewrites the file with its own
  // header and no entries.
  EXPECT_FALSE(UploadJournal(file_, "dest-B").find("root", "a", storedFile("x")));
  EXPECT_FALSE(UploadJournal(file_, "dest-A").find("root", "a", storedFile("x")))
      << "opening it for B started it anew";
}

TEST_F(UploadJournalTest, ATornLastLineIsIgnoredAndTheRestKept) {
  {
    UploadJournal journal(file_, "dest-A");
    journal.record("root", "a", storedFile("x"));
    journal.record("root", "b", storedFile("y"));
  }
  const auto text = platform::readWholeFile(file_, 1 << 20);
  ASSERT_TRUE(text);
  // Cutting ten bytes removes the final newline and the end of the second line, which leaves that
  // line torn.
  std::ofstream(file_, std::ios::trunc | std::ios::binary) << text->substr(0, text->size() - 10);

  const UploadJournal reread(file_, "dest-A");
  EXPECT_TRUE(reread.find("root", "a", storedFile("x")));
  EXPECT_FALSE(reread.find("root", "b", storedFile("y")));
}

TEST_F(UploadJournalTest, ForgettingARootKeepsTheOthers) {
  {
    UploadJournal journal(file_, "dest-A");
    journal.record("r1", "a", storedFile("x"));
    journal.record("r2", "a", storedFile("y"));
    // forget rewrites the file without r1's entries, so the record after it has to reopen the
    // stream to land in the new file.
    journal.forget("r1");
    journal.record("r1", "c", storedFile("z"));  // appended after the rewrite
  }
  const UploadJournal reread(file_, "dest-A");
  EXPECT_FALSE(reread.find("r1", "a", storedFile("x")));
  EXPECT_TRUE(reread.find("r2", "a", storedFile("y")));
  EXPECT_TRUE(reread.find("r1", "c", storedFile("z")));
}

}  // namespace
}  // namespace riro
