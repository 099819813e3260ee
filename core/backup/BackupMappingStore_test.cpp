/*
 * Round-trips a mapping through commit and load, replays journal entries left by a process killed
 * mid-run while dropping a torn last line, and checks that unreadable files load empty and are
 * copied aside. Fresh store objects on the same file make every result come from disk, not memory.
 */
#include "core/backup/BackupMappingStore.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/TestEnvironment.hpp"

namespace riro {
namespace {

class BackupMappingStoreTest : public ::testing::Test {
 protected:
  riro::testing::TemporaryDirectory dir_;
  std::filesystem::path file_ = BackupMappingStore::fileInContainer(dir_.path());

  static BackupMapping sample() {
    BackupMapping mapping;
    mapping.roots["/home/u/Docs"] = MappedRoot{"R1", "Docs"};
    mapping.roots["/home/u/New"] = MappedRoot{"R2", std::nullopt};
    mapping.folders["R1::sub"] = "Docs/sub";
    // Edge values the format must carry unchanged: a name with an accented letter and a newline,
    // and times down to the nanosecond.
    mapping.files["R1::sub/é \n.txt"] = MappedFile{"Docs/sub/é \n.txt", 12, 1'700'000'000'123456789, 1'700'000'001'000000001, 42};
    // Extremes: a size of 2^40, a negative value and the largest unsigned 64-bit number.
    mapping.files["R1::big"] = MappedFile{"Docs/big", (std::int64_t{1} << 40), -5, 0, ~std::uint64_t{0}};
    return mapping;
  }
};

TEST_F(BackupMappingStoreTest, CommitThenLoadGivesTheSameMapping) {
  EXPECT_EQ(BackupMappingStore(file_).load(), BackupMapping{}) << "no file yet";
  BackupMappingStore(file_).commit(sample());
  EXPECT_EQ(BackupMappingStore(file_).load(), sample());
  EXPECT_EQ(file_.filename(), "backup-mapping.json");
  EXPECT_EQ(file_.parent_path(), dir_.path() / "Library/Application Support/Harborlift");
}

TEST_F(BackupMappingStoreTest, TheJournalKeepsCopiesOfAKilledRun) {
  BackupMappingStore(file_).commit(sample());
  const MappedFile copied{"Docs/new", 3, 4, 5, 6};
  // The child journals three changes and dies by SIGKILL, so nothing runs at exit; only what the
  // journal calls already wrote can reach the next load.
  const pid_t child = ::fork();
  if (child == 0) {
    BackupMappingStore store(file_);
    store.journalFolder("R2::.", "New");
    store.journalRoot("/home/u/New", MappedRoot{"R2", "New"});
    store.journalFile("R1::new", copied);
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  // A write torn by the kill leaves half a line behind.
  {
    std::ofstream journal(file_.string() + ".journal", std::ios::app);
    // No closing bracket or newline: the load must skip this entry rather than fail.
    journal << "[\"f\",\"R1::torn\",\"Docs/to";
  }

  BackupMapping expected = sample();
  expected.folders["R2::."] = "New";
  // The journaled root replaces the existing entry for that path instead of adding a second one.
  expected.roots["/home/u/New"].remoteFolderID = "New";
  expected.files["R1::new"] = copied;
  BackupMappingStore store(file_);
  EXPECT_EQ(store.load(), expected);

  store.commit(expected);
  EXPECT_FALSE(std::filesystem::exists(file_.string() + ".journal")) << "commit empties the journal";
  EXPECT_EQ(BackupMappingStore(file_).load(), expected);
}

TEST_F(BackupMappingStoreTest, AnUnreadableFileIsEmptyAndKeptAside) {
  std::filesystem::create_directories(file_.parent_path());
  for (const char* text : {"{", "[]", R"({"version":2,"roots":{},"folders":{},"files":{}})",
                           R"({"version":1,"roots":{},"folders":{},"files":{"k":["id","x",0,0,0]}})"}) {
    riro::testing::writeFile(file_, text);
    EXPECT_EQ(BackupMappingStore(file_).load(), BackupMapping{}) << text;
    EXPECT_EQ(riro::testing::readFile(file_.string() + ".unreadable"), text);
  }
}

}  // namespace
}  // namespace riro
