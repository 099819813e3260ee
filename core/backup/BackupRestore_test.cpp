// Backups to a destination folder and restores from it, judged by what comes back: the faults
// a backup is judged by, each as a case.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "core/backup/BackupRun.hpp"
#include "core/restore/RestoreRun.hpp"
#include "testing/FolderDestination.hpp"
#include "testing/ScopedMount.hpp"
#include "testing/Subprocess.hpp"
#include "testing/TestEnvironment.hpp"

namespace riro {
namespace {

namespace fs = std::filesystem;
using riro::testing::FolderDestination;
using riro::testing::readFile;
using riro::testing::writeFile;

// Everything rsync -a -H -A -X compares, and the holes: one line per entry.
std::map<std::string, std::string> describe(const fs::path& root) {
  std::map<std::string, std::string> entries;
  std::map<std::pair<dev_t, ino_t>, std::string> firstNames;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string path = it->path().lexically_relative(root).string();
    struct ::stat info {};
    ::lstat(it->path().c_str(), &info);
    std::string line = std::to_string(info.st_mode) + " " + std::to_string(info.st_uid) + ":" + std::to_string(info.st_gid);
    if (!S_ISLNK(info.st_mode)) line += " mtime " + std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
    if (S_ISREG(info.st_mode)) {
      line += " size " + std::to_string(info.st_size) + " " + (info.st_blocks * 512 < info.st_size / 2 ? "sparse" : "full");
      line += " content " + std::to_string(std::hash<std::string>()(readFile(it->path())));
      if (info.st_nlink > 1) {
        const auto [first, added] = firstNames.emplace(std::make_pair(info.st_dev, info.st_ino), path);
        if (!added) line += " linked to " + first->second;
      }
    }
    if (S_ISLNK(info.st_mode)) line += " -> " + fs::read_symlink(it->path()).string();
    char names[4096];
    const ssize_t length = ::llistxattr(it->path().c_str(), names, sizeof names);
    for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
      char value[256];
      const ssize_t size = ::lgetxattr(it->path().c_str(), names + at, value, sizeof value);
      line += std::string(" xattr ") + (names + at) + "=" + std::string(value, static_cast<std::size_t>(std::max<ssize_t>(size, 0)));
    }
    entries[path] = line;
  }
  return entries;
}

void setTime(const fs::path& path, std::time_t seconds) {
  const ::timespec times[2] = {{seconds, 123}, {seconds, 456789}};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

class BackupRestoreTest : public ::testing::Test {
 protected:
  BackupOutcome backUp(BackupSettings settings = FolderDestination::ownerSettings()) {
    return destination_.backUp({source_.string()}, std::move(settings));
  }
  RestoreOutcome restore(const fs::path& target, std::optional<std::string> snapshot = std::nullopt,
                         RestoreSettings settings = {}) {
    return destination_.restore(source_.string(), target, std::move(settings), std::move(snapshot));
  }

  riro::testing::TemporaryDirectory dir_;
  fs::path source_ = dir_.path() / "Documents";
  bool made_ = fs::create_directories(source_);
  FolderDestination destination_{dir_.path() / "Backup Disk"};
};

// The small tree a widely used backup tool gives back exactly: every kind of entry, modes,
// times, links, holes, attributes.
TEST_F(BackupRestoreTest, WhatComesBackIsWhatWasThere) {
  writeFile(source_ / "run.sh", "#!/bin/sh\necho hi\n");
  fs::permissions(source_ / "run.sh", static_cast<fs::perms>(0755));
  fs::create_directories(source_ / "keys");
  writeFile(source_ / "keys/id", "secret");
  fs::permissions(source_ / "keys/id", static_cast<fs::perms>(0600));
  fs::permissions(source_ / "keys", static_cast<fs::perms>(0700));
  writeFile(source_ / "old.txt", "from last year");
  setTime(source_ / "old.txt", 1'700'000'000);
  fs::create_symlink("old.txt", source_ / "link");
  fs::create_symlink("/nowhere/at/all", source_ / "dangling");
  {
    std::ofstream sparse(source_ / "sparse.img", std::ios::binary);
    sparse.seekp(64 << 20);
    sparse << "end";
  }
  fs::create_directories(source_ / "empty");
  fs::create_hard_link(source_ / "old.txt", source_ / "hard link");
  ::mkfifo((source_ / "pipe").c_str(), 0640);
  writeFile(source_ / "caf\xe9 latin-1", "a name that is not UTF-8");
  const bool attributes = ::setxattr((source_ / "run.sh").c_str(), "user.colour", "blue", 4, 0) == 0;
  setTime(source_ / "keys", 1'600'000'000);
  setTime(source_ / "empty", 1'650'000'000);
  setTime(source_, 1'690'000'000);
  const auto before = describe(source_);

  const BackupOutcome outcome = backUp();
  ASSERT_TRUE(outcome.report.success) << outcome.failures.front().path << ": " << outcome.failures.front().reason;
  ASSERT_EQ(outcome.snapshots.size(), 1u);
  struct ::stat stored {};
  ::stat((destination_.path() / "Documents/keys/id").c_str(), &stored);
  EXPECT_EQ(stored.st_mode & 07777, 0600u) << "private on the destination";
  ::stat((destination_.path() / "Documents/sparse.img").c_str(), &stored);
  EXPECT_LT(stored.st_blocks * 512, 1 << 20) << "sparse on the destination";

  const RestoreOutcome restored = restore(dir_.path() / "Restored");
  ASSERT_TRUE(restored.report.success) << restored.failures.front().path << ": " << restored.failures.front().reason;
  EXPECT_EQ(describe(dir_.path() / "Restored"), before);
  if (!attributes) GTEST_LOG_(INFO) << "this file system holds no user attributes; they were not compared";
  if (::access("/usr/bin/rsync", X_OK) == 0) {
    const auto rsync = riro::testing::runProcess({"/usr/bin/rsync", "-a", "-n", "-i", "-H", "-A", "-X", "--delete",
                                                  source_.string() + "/", (dir_.path() / "Restored").string() + "/"});
    EXPECT_EQ(rsync.exitStatus, 0) << rsync.err;
    EXPECT_EQ(rsync.out, "") << "rsync finds differences";
  }
}

// Each state a user can ask for is the tree as it was then: nothing deleted before it, no
// folder made after it, and a content pruned since is a named failure.
TEST_F(BackupRestoreTest, EachSnapshotRestoresTheTreeAsItWasThen) {
  writeFile(source_ / "kept.txt", "v1");
  writeFile(source_ / "deleted later.txt", "gone soon");
  const std::string first = backUp().snapshots.at(0);

  fs::remove(source_ / "deleted later.txt");
  fs::create_directories(source_ / "made later");
  writeFile(source_ / "made later/new.txt", "new");
  writeFile(source_ / "kept.txt", "v2 longer");
  const BackupOutcome second = backUp();
  EXPECT_EQ(second.report.uploadedFileCount, 2);
  EXPECT_FALSE(fs::exists(destination_.path() / "Documents/deleted later.txt")) << "the mirror is the newest state";

  restore(dir_.path() / "Newest");
  EXPECT_FALSE(fs::exists(dir_.path() / "Newest/deleted later.txt"));
  EXPECT_EQ(readFile(dir_.path() / "Newest/kept.txt"), "v2 longer");

  const RestoreOutcome earlier = restore(dir_.path() / "Earlier", first);
  EXPECT_TRUE(earlier.report.success);
  EXPECT_EQ(readFile(dir_.path() / "Earlier/deleted later.txt"), "gone soon");
  EXPECT_EQ(readFile(dir_.path() / "Earlier/kept.txt"), "v1");
  EXPECT_FALSE(fs::exists(dir_.path() / "Earlier/made later"));

  // Pruned to one kept revision: the first content of kept.txt is gone from the destination.
  writeFile(source_ / "kept.txt", "v3");
  BackupSettings pruning = FolderDestination::ownerSettings();
  pruning.keepRevisions = 1;
  backUp(pruning);
  const RestoreOutcome pruned = restore(dir_.path() / "Pruned", first);
  EXPECT_FALSE(pruned.report.success);
  ASSERT_EQ(pruned.failures.size(), 1u);
  EXPECT_EQ(pruned.failures[0].path, (dir_.path() / "Pruned/kept.txt").string());
  EXPECT_NE(pruned.failures[0].reason.find("is gone from the destination"), std::string::npos) << pruned.failures[0].reason;
  EXPECT_FALSE(fs::exists(dir_.path() / "Pruned/kept.txt")) << "never a silent good file";
}

TEST_F(BackupRestoreTest, ADamagedCopyIsFoundByTheRestore) {
  writeFile(source_ / "a.txt", "hello world");
  backUp();
  // Rot: one byte flipped, the file's times as they were.
  const fs::path copyPath = destination_.path() / "Documents/a.txt";
  struct ::stat info {};
  ::stat(copyPath.c_str(), &info);
  {
    std::fstream copy(copyPath, std::ios::in | std::ios::out | std::ios::binary);
    copy.seekp(4);
    copy.put('X');
  }
  const ::timespec times[2] = {info.st_atim, info.st_mtim};
  ::utimensat(AT_FDCWD, copyPath.c_str(), times, 0);
  const RestoreOutcome restored = restore(dir_.path() / "Restored");
  ASSERT_EQ(restored.failures.size(), 1u);
  EXPECT_NE(restored.failures[0].reason.find("SHA-256"), std::string::npos) << restored.failures[0].reason;
  EXPECT_FALSE(fs::exists(dir_.path() / "Restored/a.txt"));
  EXPECT_TRUE(fs::is_empty(dir_.path() / "Restored")) << "no temporary left behind";
}

// What is on the destination is checked, never assumed: a copy removed there, or a folder, is
// made again; a destination rotated with another gets what changed meanwhile.
TEST_F(BackupRestoreTest, TheDestinationIsComparedNotTrusted) {
  fs::create_directories(source_ / "sub");
  writeFile(source_ / "a.txt", "a");
  writeFile(source_ / "sub/b.txt", "b");
  backUp();
  fs::remove(destination_.path() / "Documents/a.txt");
  fs::remove_all(destination_.path() / "Documents/sub");
  writeFile(source_ / "sub/c.txt", "new in a folder removed on the destination");
  const BackupOutcome again = backUp();
  EXPECT_TRUE(again.report.success) << again.failures.front().reason;
  EXPECT_EQ(again.report.uploadedFileCount, 3);
  restore(dir_.path() / "Restored");
  EXPECT_EQ(readFile(dir_.path() / "Restored/a.txt"), "a");
  EXPECT_EQ(readFile(dir_.path() / "Restored/sub/c.txt"), "new in a folder removed on the destination");

  // Disk B, then an edit, then disk A again: A is behind, and says so by copying.
  FolderDestination other(dir_.path() / "Disk B");
  other.backUp({source_.string()});
  writeFile(source_ / "a.txt", "edited while disk A was away");
  other.backUp({source_.string()});
  const BackupOutcome onA = backUp();
  EXPECT_EQ(onA.report.uploadedFileCount, 1);
  restore(dir_.path() / "From A");
  EXPECT_EQ(readFile(dir_.path() / "From A/a.txt"), "edited while disk A was away");
}

// An unchanged run need not list a destination folder whose version it recorded when its
// items were last found as the snapshot names them; a copy removed there since is still found.
TEST_F(BackupRestoreTest, AFolderRecordedAsCheckedIsListedAgainOnceChanged) {
  fs::create_directories(source_ / "sub");
  writeFile(source_ / "a.txt", "a");
  writeFile(source_ / "sub/b.txt", "b");
  backUp();
  // A folder's version is taken only once its times have settled (a change in the same clock
  // tick would not show).
  ::sleep(2);
  ASSERT_EQ(backUp().report.unchangedFileCount, 2);
  const Snapshot checked = destination_.snapshots(source_.string()).back();
  EXPECT_FALSE(checked.root.folderVersion.empty()) << "the listing matched: its version is recorded";

  fs::remove(destination_.path() / "Documents/sub/b.txt");
  const BackupOutcome again = backUp();
  EXPECT_EQ(again.report.uploadedFileCount, 1);
  EXPECT_EQ(again.report.unchangedFileCount, 1);
  restore(dir_.path() / "Restored");
  EXPECT_EQ(readFile(dir_.path() / "Restored/sub/b.txt"), "b");
}

// A folder whose stamps and destination folders are as the last snapshot recorded is taken
// whole from it, its trees unread; a change below it, on either side, is still found.
TEST_F(BackupRestoreTest, AFolderUnchangedOnBothSidesIsTakenWholeAndChangesBelowItAreFound) {
  fs::create_directories(source_ / "sub1");
  fs::create_directories(source_ / "sub2/deep");
  writeFile(source_ / "a.txt", "a");
  writeFile(source_ / "sub1/b.txt", "b");
  writeFile(source_ / "sub2/c.txt", "c");
  writeFile(source_ / "sub2/deep/d.txt", "d");
  backUp();
  ::sleep(2);  // folder versions are taken once their times have settled
  backUp();
  const Snapshot checked = destination_.snapshots(source_.string()).back();

  const BackupOutcome unchanged = backUp();
  EXPECT_EQ(unchanged.report.uploadedFileCount, 0);
  EXPECT_EQ(unchanged.report.unchangedFileCount, 4);
  const Snapshot reused = destination_.snapshots(source_.string()).back();
  EXPECT_EQ(reused.root.subtree, checked.root.subtree);
  EXPECT_EQ(reused.folders, checked.folders);
  EXPECT_EQ(reused.fileCount, 4);

  writeFile(source_ / "sub2/deep/d.txt", "d, longer now");
  const BackupOutcome deepChange = backUp();
  EXPECT_EQ(deepChange.report.uploadedFileCount, 1);
  EXPECT_EQ(deepChange.report.unchangedFileCount, 3);
  EXPECT_EQ(destination_.snapshots(source_.string()).back().fileCount, 4);

  fs::remove(destination_.path() / "Documents/sub1/b.txt");
  const BackupOutcome copyGone = backUp();
  EXPECT_EQ(copyGone.report.uploadedFileCount, 1) << "sub1's folder changed on the destination";
  EXPECT_EQ(copyGone.report.unchangedFileCount, 3);
  restore(dir_.path() / "Restored");
  EXPECT_EQ(describe(dir_.path() / "Restored"), describe(source_));

  // Without its folder list (lost, or a snapshot made before they were kept) the last
  // snapshot is compared tree by tree: nothing is taken whole, nothing is copied again.
  for (const auto& entry : fs::recursive_directory_iterator(destination_.path() / ".harborlift/roots")) {
    if (entry.is_regular_file() && entry.path().parent_path().parent_path().filename() == "folders") {
      fs::remove(entry.path());
    }
  }
  writeFile(source_ / "sub1/b.txt", "b, changed");
  const std::size_t snapshotsBefore = destination_.snapshots(source_.string()).size();
  const BackupOutcome withoutList = backUp();
  EXPECT_TRUE(withoutList.failures.empty()) << withoutList.failures.front().reason;
  EXPECT_EQ(destination_.snapshots(source_.string()).size(), snapshotsBefore + 1);
  EXPECT_EQ(withoutList.report.uploadedFileCount, 1);
  EXPECT_EQ(withoutList.report.unchangedFileCount, 3);
  EXPECT_EQ(destination_.snapshots(source_.string()).back().fileCount, 4);
  fs::remove_all(dir_.path() / "Restored");
  restore(dir_.path() / "Restored");
  EXPECT_EQ(describe(dir_.path() / "Restored"), describe(source_));
}

// A run writes only into the top-level folders it made; a folder of the same name, another
// user's or one that was there before, is never touched.
TEST_F(BackupRestoreTest, FoldersOfTheSameNameStayApart) {
  fs::create_directories(destination_.path() / "Documents");
  writeFile(destination_.path() / "Documents/IMG_0001.jpg", "the user's own photo");
  writeFile(source_ / "IMG_0001.jpg", "ours");
  backUp();
  EXPECT_EQ(readFile(destination_.path() / "Documents/IMG_0001.jpg"), "the user's own photo");
  EXPECT_EQ(readFile(destination_.path() / "Documents (2)/IMG_0001.jpg"), "ours");

  // Another user's Documents, at the same path on another machine.
  const fs::path theirs = dir_.path() / "theirs";
  fs::create_directories(theirs);
  writeFile(theirs / "IMG_0001.jpg", "theirs");
  BackupSettings them = FolderDestination::ownerSettings();
  them.host = "another-host";
  them.uid = 4242;
  const auto roots = [&] { return platform::runBlocking(destination_.repository().roots()).records; };
  const auto lease = platform::runBlocking(destination_.provider().lockForWriting(true));
  // The same source path from another host and user: their own folder.
  platform::runBlocking(BackupRun::run({source_.string()}, destination_.repository(), them));
  EXPECT_EQ(roots().size(), 2u);
  EXPECT_EQ(readFile(destination_.path() / "Documents (2)/IMG_0001.jpg"), "ours");
  EXPECT_TRUE(fs::exists(destination_.path() / "Documents (3)/IMG_0001.jpg"));
  restore(dir_.path() / "Mine");
  EXPECT_EQ(readFile(dir_.path() / "Mine/IMG_0001.jpg"), "ours") << "this host and user's own";
}

TEST_F(BackupRestoreTest, AChangeOfKindKeepsTheOldOneRestorable) {
  writeFile(source_ / "x", "a file");
  fs::create_directories(source_ / "y");
  writeFile(source_ / "y/inner", "in a folder");
  writeFile(source_ / "z", "a file that becomes a link");
  const std::string first = backUp().snapshots.at(0);

  fs::remove(source_ / "x");
  fs::create_directories(source_ / "x");
  writeFile(source_ / "x/now", "now a folder");
  fs::remove_all(source_ / "y");
  writeFile(source_ / "y", "now a file");
  fs::remove(source_ / "z");
  fs::create_symlink("x", source_ / "z");
  const BackupOutcome changed = backUp();
  EXPECT_TRUE(changed.report.success) << changed.failures.front().path << ": " << changed.failures.front().reason;
  EXPECT_TRUE(backUp().report.success) << "and again, with nothing left to do";

  restore(dir_.path() / "Now");
  EXPECT_EQ(readFile(dir_.path() / "Now/x/now"), "now a folder");
  EXPECT_EQ(readFile(dir_.path() / "Now/y"), "now a file");
  EXPECT_TRUE(fs::is_symlink(dir_.path() / "Now/z"));
  const RestoreOutcome then = restore(dir_.path() / "Then", first);
  EXPECT_TRUE(then.report.success);
  EXPECT_EQ(readFile(dir_.path() / "Then/x"), "a file");
  EXPECT_EQ(readFile(dir_.path() / "Then/y/inner"), "in a folder");
  EXPECT_EQ(readFile(dir_.path() / "Then/z"), "a file that becomes a link");
}

TEST_F(BackupRestoreTest, ANameOfTheLongestLengthComesBack) {
  const std::string name(250, 'n');
  writeFile(source_ / name, "long");
  ASSERT_TRUE(backUp().report.success);
  const RestoreOutcome restored = restore(dir_.path() / "Restored");
  EXPECT_TRUE(restored.report.success) << restored.failures.front().reason;
  EXPECT_EQ(readFile(dir_.path() / "Restored" / name), "long");
}

// A file the destination cannot take fails alone: not retried, and the rest goes on.
TEST_F(BackupRestoreTest, AFileTooLargeForTheDestinationFailsAlone) {
  writeFile(source_ / "large.bin", std::string(2 << 20, 'l'));
  writeFile(source_ / "small.txt", "small");
  ::rlimit before {};
  ::getrlimit(RLIMIT_FSIZE, &before);
  const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
  ::rlimit limited = before;
  limited.rlim_cur = 1 << 20;
  ::setrlimit(RLIMIT_FSIZE, &limited);
  BackupSettings settings = FolderDestination::ownerSettings();
  settings.retryBaseDelaySeconds = 60;  // a retry would show as a minute's wait
  const BackupOutcome outcome = backUp(settings);
  ::setrlimit(RLIMIT_FSIZE, &before);
  ::signal(SIGXFSZ, previousHandler);
  EXPECT_EQ(outcome.report.uploadedFileCount, 1);
  ASSERT_EQ(outcome.failures.size(), 1u);
  EXPECT_EQ(outcome.failures[0].path, (source_ / "large.bin").string());
  EXPECT_EQ(outcome.snapshots.size(), 1u);
}

// Root restoring into a folder its owner can change, or backing up such a folder: a folder
// swapped for a link at the worst moment sends nothing elsewhere.
TEST_F(BackupRestoreTest, AFolderSwappedForALinkMidWaySendsNothingElsewhere) {
  fs::create_directories(source_ / "inbox");
  writeFile(source_ / "inbox/a.txt", "a");
  const fs::path secrets = dir_.path() / "secrets";
  fs::create_directories(secrets);
  writeFile(secrets / "a.txt", "the secret");
  BackupSettings swapping = FolderDestination::ownerSettings();
  swapping.beforeRead = [&](const std::string& relative) {
    if (relative != "inbox/a.txt") return;
    fs::rename(source_ / "inbox", dir_.path() / "moved inbox");
    fs::create_directory_symlink(secrets, source_ / "inbox");
  };
  const BackupOutcome backedUp = backUp(swapping);
  EXPECT_EQ(backedUp.report.uploadedFileCount, 0);
  EXPECT_NE(readFile(destination_.path() / "Documents/inbox/a.txt"), "the secret");

  fs::remove(source_ / "inbox");
  fs::rename(dir_.path() / "moved inbox", source_ / "inbox");
  ASSERT_TRUE(backUp().report.success);
  const fs::path target = dir_.path() / "Restored";
  const fs::path elsewhere = dir_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  RestoreSettings racing;
  racing.beforeEntry = [&](const std::string& relative) {
    if (relative != "inbox/a.txt") return;
    fs::rename(target / "inbox", dir_.path() / "moved target");
    fs::create_directory_symlink(elsewhere, target / "inbox");
  };
  restore(target, std::nullopt, racing);
  EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing written through the link";
  EXPECT_EQ(readFile(dir_.path() / "moved target/a.txt"), "a") << "written into the folder it made";
}

// On a disk that folds letter case, two names that differ only in case would share one copy.
TEST_F(BackupRestoreTest, NamesThatDifferOnlyInCaseNeverShareACopy) {
  FolderDestination folding(dir_.path() / "FAT disk", /*caseInsensitive=*/true);
  writeFile(source_ / "Report.txt", "upper");
  writeFile(source_ / "report.txt", "lower");
  const BackupOutcome outcome = folding.backUp({source_.string()});
  ASSERT_TRUE(outcome.report.success);
  EXPECT_EQ(readFile(folding.path() / "Documents/Report.txt"), "upper");
  EXPECT_EQ(readFile(folding.path() / "Documents/report.txt (2)"), "lower");
  folding.restore(source_.string(), dir_.path() / "Restored");
  EXPECT_EQ(readFile(dir_.path() / "Restored/Report.txt"), "upper");
  EXPECT_EQ(readFile(dir_.path() / "Restored/report.txt"), "lower");
}

// An empty folder where a disk is usually mounted is the disk being away, not everything
// deleted.
TEST_F(BackupRestoreTest, AnEmptyMountPointIsNotAnEmptyBackup) {
  const fs::path mountPoint = dir_.path() / "Photos";
  fs::create_directories(mountPoint);
  riro::testing::ScopedMount mount(mountPoint);
  if (mount.mount().exitStatus != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  writeFile(mountPoint / "IMG_0001.jpg", "photo");
  ASSERT_TRUE(destination_.backUp({mountPoint.string()}).report.success);
  ASSERT_EQ(mount.unmount().exitStatus, 0);
  const BackupOutcome away = destination_.backUp({mountPoint.string()});
  EXPECT_FALSE(away.report.success);
  ASSERT_EQ(away.failures.size(), 1u);
  EXPECT_NE(away.failures[0].reason.find("is its disk mounted?"), std::string::npos) << away.failures[0].reason;
  EXPECT_TRUE(away.snapshots.empty());
  EXPECT_EQ(readFile(destination_.path() / "Photos/IMG_0001.jpg"), "photo");
}

}  // namespace
}  // namespace riro
