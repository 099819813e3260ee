// End-to-end tests of harborlift destination, backup and restore, run as separate processes.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/backup/BackupLock.hpp"
#include "core/backup/BackupMappingStore.hpp"
#include "testing/Subprocess.hpp"
#include "testing/TestEnvironment.hpp"

namespace harborlift {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using riro::testing::ProcessResult;
using riro::testing::readFile;
using riro::testing::runProcess;
using riro::testing::writeFile;

// Every entry below `root` (the destination's hidden area aside): "d" for a folder, else the
// file's content.
std::map<std::string, std::string> treeOf(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string relative = fs::relative(it->path(), root).string();
    // Only the top-level hidden area is pruned, keeping the destination's own bookkeeping out of
    // comparisons with the source tree.
    if (relative == ".harborlift") {
      it.disable_recursion_pending();
      continue;
    }
    // Folders map to "d" and files to their bytes, so an empty folder still appears and differs
    // from an empty file, whose content is "".
    tree[relative] = it->is_directory() ? "d" : readFile(it->path());
  }
  return tree;
}

// Modification and change times of everything below `root`, hidden area included.
std::map<std::string, std::pair<std::int64_t, std::int64_t>> stampsOf(const fs::path& root) {
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> stamps;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct ::stat info {};
    ::lstat(entry.path().c_str(), &info);
    // lstat stamps links themselves rather than their targets. Seconds and nanoseconds combine
    // into one count: 12 s and 5 ns give 12000000005. Keys are full paths.
    stamps[entry.path().string()] = {info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec,
                                     info.st_ctim.tv_sec * 1'000'000'000LL + info.st_ctim.tv_nsec};
  }
  return stamps;
}

std::size_t filesBelow(const fs::path& root) {
  std::size_t count = 0;
  // Counts regular files only; folders and links add nothing.
  for (const auto& entry : fs::recursive_directory_iterator(root)) count += entry.is_regular_file() ? 1 : 0;
  return count;
}

class BackupCommandsTest : public riro::testing::IsolatedEnvironmentTest {
 protected:
  // Each test starts with an empty source folder, an empty destination folder and a catalogue that
  // names only the source.
  BackupCommandsTest() {
    fs::create_directories(source_);
    fs::create_directories(destination_);
    writeFile(catalog_, source_.string() + "\n");
  }

  // Appends --catalog after the caller's arguments unless withCatalog is false, then puts the
  // program's path in front.
  ProcessResult harborlift(std::vector<std::string> args, bool withCatalog = true) {
    if (withCatalog) {
      args.push_back("--catalog");
      args.push_back(catalog_.string());
    }
    args.insert(args.begin(), HARBORLIFT_PROGRAM);
    return runProcess(args);
  }

  // Accepts status 0 or 1, since a run with failed files or nothing to do still prints its JSON
  // summary.
  Json backup() {
    const ProcessResult result = harborlift({"backup", "--json"});
    EXPECT_LE(result.exitStatus, 1) << result.err;
    return Json::parse(result.out);
  }

  void setDestination() {
    const ProcessResult set = harborlift({"destination", "set", destination_.string()}, false);
    ASSERT_EQ(set.exitStatus, 0) << set.err;
  }

  fs::path copyOfSource() const { return destination_ / "Documents"; }
  // The group container of the default app identifier, which holds the backup lock and the run's
  // caches.
  fs::path container() const { return containersRoot() / "group.com.quillbeam.Harborlift"; }

  fs::path source_ = root() / "Documents";
  fs::path destination_ = root() / "Backup Disk";
  fs::path catalog_ = root() / "catalog.txt";
};

TEST_F(BackupCommandsTest, BacksUpRestoresAndKeepsRevisions) {
  fs::create_directories(source_ / "Fotos de Málaga/empty folder");
  writeFile(source_ / "a file with spaces.txt", "spaces");
  writeFile(source_ / "Fotos de Málaga/größe é.jpg", "non-ascii");
  writeFile(source_ / "line\nbreak", "line break");
  writeFile(source_ / "empty", "");
  writeFile(source_ / "caf\xe9 latin-1.txt", "a name that is not UTF-8");
  // 100 << 20 is 104857600 bytes. One byte in each 4096 is set from its block number, so
  // neighbouring blocks differ.
  std::string big(100 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>(i / 4096);
  writeFile(source_ / "big.bin", big);
  setDestination();

  Json first = backup();
  EXPECT_EQ(first["success"], true) << first;
  // Six regular files; the empty folder is not counted.
  EXPECT_EQ(first["uploadedFileCount"], 6);
  EXPECT_EQ(treeOf(copyOfSource()), treeOf(source_)) << "byte-identical copy";

  // Nothing changed: nothing uploaded, and nothing written on the destination but the new
  // snapshot that says so. (Once the destination's folders have settled, the first unchanged
  // run records their versions in its trees; the runs after it write only their snapshot.)
  std::this_thread::sleep_for(2s);
  // This unchanged run may still write folder versions, so the stamps are taken after it and
  // compared across the next unchanged run.
  EXPECT_EQ(backup()["uploadedFileCount"], 0);
  const auto stamps = stampsOf(destination_);
  Json second = backup();
  EXPECT_EQ(second["uploadedFileCount"], 0);
  EXPECT_EQ(second["unchangedFileCount"], 6);
  auto now = stampsOf(destination_);
  // Snapshot files and the partial area change on every run, so both stamp maps drop them before
  // the comparison.
  for (auto it = now.begin(); it != now.end();) {
    const bool snapshots = it->first.find("/snapshots") != std::string::npos ||
                           it->first.ends_with("/.harborlift/partial");
    it = snapshots ? now.erase(it) : std::next(it);
  }
  auto then = stamps;
  std::erase_if(then, [](const auto& entry) {
    return entry.first.find("/snapshots") != std::string::npos || entry.first.ends_with("/.harborlift/partial");
  });
  EXPECT_EQ(now, then);

  const auto beforeEdit = treeOf(source_);
  std::this_thread::sleep_for(1100ms);  // the restore instant below lies between the two stores
  const auto editInstant = std::chrono::system_clock::now();
  std::this_thread::sleep_for(1100ms);
  writeFile(source_ / "a file with spaces.txt", "spaces, edited");
  Json third = backup();
  // Only the edited file is uploaded. The other five are unchanged, and the replaced content moves
  // to revisions.
  EXPECT_EQ(third["uploadedFileCount"], 1);
  EXPECT_EQ(third["unchangedFileCount"], 5);
  EXPECT_EQ(filesBelow(destination_ / ".harborlift/revisions"), 1u) << "the replaced content is kept";

  const ProcessResult restored = harborlift({"restore", source_.string(), "--to", (root() / "Restored").string()}, false);
  EXPECT_EQ(restored.exitStatus, 0) << restored.err;
  EXPECT_EQ(treeOf(root() / "Restored"), treeOf(source_));

  const std::time_t at = std::chrono::system_clock::to_time_t(editInstant);
  char iso[32];
  // Whole seconds in UTC. Truncating can move the instant up to a second earlier, which still lies
  // after the earlier stores because 1.1 s passed before editInstant was taken.
  std::strftime(iso, sizeof iso, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&at));
  const ProcessResult earlier =
      harborlift({"restore", source_.string(), "--to", (root() / "Earlier").string(), "--at", iso}, false);
  EXPECT_EQ(earlier.exitStatus, 0) << earlier.err;
  EXPECT_EQ(treeOf(root() / "Earlier"), beforeEdit);

  // Existing files are kept unless asked.
  writeFile(root() / "Restored/empty", "mine");
  // Without --overwrite the existing file survives; the second restore, with --overwrite, replaces
  // it with the backed-up empty content.
  harborlift({"restore", source_.string(), "--to", (root() / "Restored").string()}, false);
  EXPECT_EQ(readFile(root() / "Restored/empty"), "mine");
  harborlift({"restore", source_.string(), "--to", (root() / "Restored").string(), "--overwrite"}, false);
  EXPECT_EQ(readFile(root() / "Restored/empty"), "");

  const auto history = Json::parse(harborlift({"reports", "list", "--json"}, false).out);
  // The list is newest first: the last restore leads, and the first backup ends it.
  EXPECT_EQ(history[0]["kind"], "restore");
  EXPECT_EQ(history.back()["kind"], "backup");
}

TEST_F(BackupCommandsTest, PruningKeepsTheConfiguredNumberOfRevisions) {
  setDestination();
  // With a limit of 2, five uploads of the same file replace its content four times, and pruning
  // keeps two of those four.
  ASSERT_EQ(harborlift({"defaults", "write", "backup.keepRevisions", "--int", "2"}, false).exitStatus, 0);
  for (int edit = 0; edit < 5; ++edit) {
    writeFile(source_ / "notes.txt", "version " + std::to_string(edit));
    EXPECT_EQ(backup()["uploadedFileCount"], 1);
  }
  EXPECT_EQ(filesBelow(destination_ / ".harborlift/revisions"), 2u);
  EXPECT_EQ(readFile(copyOfSource() / "notes.txt"), "version 4");
}

TEST_F(BackupCommandsTest, WithoutAUsableDestinationNothingIsUploaded) {
  writeFile(source_ / "a", "a");
  ProcessResult result = harborlift({"backup"});
  // With no destination stored, the run cannot start: status 2 and the reason on stderr.
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_NE(result.err.find("No backup destination is set"), std::string::npos) << result.err;

  setDestination();
  fs::remove_all(destination_ / ".harborlift");  // as an unmounted disk's empty mount point
  result = harborlift({"backup"});
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_NE(result.err.find("is not available"), std::string::npos) << result.err;
  EXPECT_FALSE(fs::exists(copyOfSource()));

  const auto history = Json::parse(harborlift({"reports", "list", "--json"}, false).out);
  // Both refused runs still saved a report, so the history holds two failed entries with nothing
  // uploaded.
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0]["success"], false);
  EXPECT_EQ(history[0]["uploadedFileCount"], 0);

  // A directory that does not exist is refused with status 2.
  EXPECT_EQ(harborlift({"destination", "set", (root() / "missing").string()}, false).exitStatus, 2);
}

TEST_F(BackupCommandsTest, ASecondBackupSaysOneIsRunning) {
  setDestination();
  // The test holds the container's lock itself, so the child's tryAcquire finds it busy.
  const auto lock = riro::BackupLock::tryAcquire(container());
  ASSERT_TRUE(lock.has_value());
  // --scheduled gives up at once with status 1 and exactly the plain busy line.
  const ProcessResult scheduled = harborlift({"backup", "--scheduled"});
  EXPECT_EQ(scheduled.exitStatus, 1);
  EXPECT_EQ(scheduled.out, "a backup is already running\n");
  // Without --wait a JSON run gives up too, answering with exactly this object.
  const ProcessResult json = harborlift({"backup", "--json"});
  EXPECT_EQ(json.exitStatus, 1);
  EXPECT_EQ(Json::parse(json.out), Json::parse(R"({"success":false,"error":"a backup is already running"})"));
}

TEST_F(BackupCommandsTest, AScheduledRunRecordsItsStartSoTheScheduleMovesOn) {
  // A run that could not run (no destination) is no backup to count from.
  EXPECT_EQ(harborlift({"backup", "--scheduled"}).exitStatus, 2);
  EXPECT_EQ(harborlift({"defaults", "read", "scheduler.lastRunTimestamp"}, false).exitStatus, 1);
  setDestination();
  EXPECT_EQ(harborlift({"backup", "--scheduled"}).exitStatus, 0);
  const ProcessResult lastRun = harborlift({"defaults", "read", "scheduler.lastRunTimestamp"}, false);
  EXPECT_EQ(lastRun.exitStatus, 0);
  EXPECT_FALSE(lastRun.out.empty());
}

TEST_F(BackupCommandsTest, AFolderThatCannotBeReadIsMarked) {
  // As root the run must switch to another user, since root could read the closed folder anyway.
  if (::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv to drop root";
  setDestination();
  fs::create_directories(source_ / "closed");
  writeFile(source_ / "closed/secret", "s");
  writeFile(source_ / "open.txt", "o");
  // The run needs the whole tree as an unprivileged user.
  for (const auto& entry : fs::recursive_directory_iterator(root())) {
    // Opens every entry to all users before one folder is closed.
    fs::permissions(entry.path(), fs::perms::all, fs::perm_options::add);
  }
  // Sticky, as a shared /tmp is: the notify directory below refuses a parent others may rename in.
  fs::permissions(root(), fs::perms::all | fs::perms::sticky_bit, fs::perm_options::add);
  // The closed folder cannot be listed or entered by the user that runs the backup.
  fs::permissions(source_ / "closed", fs::perms::none);
  std::vector<std::string> args = {HARBORLIFT_PROGRAM, "backup", "--json", "--catalog", catalog_.string()};
  if (::geteuid() == 0) {
    // The program from where that user can reach it: the clone may live in a folder others
    // cannot enter (a 0700 temporary folder, a 0750 home).
    const fs::path program = root() / "harborlift";
    // Copies the program into root(), which was opened to everyone above.
    fs::copy_file(HARBORLIFT_PROGRAM, program);
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    args.front() = program.string();
    // With a notify directory of its own: the shared one must belong to whoever uses it.
    args.insert(args.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/env",
                               "HARBORLIFT_NOTIFY_DIR=" + (root() / "notify-unprivileged").string()});
  }
  const ProcessResult result = runProcess(args);
  // Reopened before any assertion can end the test, so the tree is readable again whatever
  // happens.
  fs::permissions(source_ / "closed", fs::perms::owner_all);
  ASSERT_EQ(result.exitStatus, 1) << result.out << result.err;
  ASSERT_TRUE(Json::accept(result.out)) << result.out;
  const Json summary = Json::parse(result.out);
  EXPECT_EQ(summary["success"], false);
  // Only open.txt is uploaded. The skipped folder makes the run unsuccessful with status 1.
  EXPECT_EQ(summary["uploadedFileCount"], 1);
  EXPECT_EQ(summary["notes"], "1 folder skipped \u2014 restore access in Harborlift.") << "words, not markers";
  const std::string listed = harborlift({"reports", "list", "--json"}, false).out;
  ASSERT_TRUE(Json::accept(listed)) << listed;
  const auto history = Json::parse(listed);
  // The stored report lists the skipped folder as a failed file and keeps the raw notes marker,
  // while the summary above shows words.
  EXPECT_EQ(history[0]["failedFiles"], Json::array({(source_ / "closed").string()}));
  EXPECT_EQ(history[0]["notes"], "|restore-access:partial:1") << "the report keeps its marker";
}

TEST_F(BackupCommandsTest, AKilledBackupIsCompletedByTheNextOne) {
  setDestination();
  // Enough files that they are committed in many groups, so the kill lands between two.
  constexpr int kFiles = 3000;
  // 3000 files of 32 KiB each, about 94 MiB in all. Each file is filled with the letter chosen by
  // i % 26.
  for (int i = 0; i < kFiles; ++i) writeFile(source_ / ("f" + std::to_string(i)), std::string(32 << 10, 'a' + i % 26));
  riro::testing::BackgroundProcess run({HARBORLIFT_PROGRAM, "backup", "--catalog", catalog_.string()});
  // Killed once the run has noted some copies as stored (its journal: a header, then a line a
  // copy); those are not made again.
  constexpr int kNoted = 20;
  // Returns the first journal's line count minus its header line. It gives 0 when the caches
  // folder or a journal is missing, or when the journal holds only a header.
  const auto noted = [&] {
    std::error_code error;
    for (fs::directory_iterator it(container() / "Library/Caches/Harborlift", error), end; !error && it != end;
         it.increment(error)) {
      if (it->path().extension() == ".journal") {
        const std::string text = readFile(it->path());
        return static_cast<int>(std::count(text.begin(), text.end(), '\n')) - 1;
      }
    }
    return 0;
  };
  // Polls every 5 ms for up to 6000 tries, 30 s in all.
  for (int i = 0; i < 6000 && noted() < kNoted; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_GE(noted(), kNoted) << "the run noted no copies in 30 s";
  // SIGKILL leaves the run no chance to tidy up, so only what it had already finished remains.
  run.sendSignal(SIGKILL);
  run.wait();
  // Every file present under its real name in the copy holds the source's full content.
  for (const auto& [path, content] : treeOf(copyOfSource())) {
    EXPECT_EQ(content, readFile(source_ / path)) << "no partial file under its real name: " << path;
  }

  const Json again = backup();
  EXPECT_EQ(again["success"], true) << again;
  // At most kFiles - kNoted uploads, because the copies noted before the kill are not made again.
  EXPECT_LE(again["uploadedFileCount"].get<int>(), kFiles - kNoted) << "the copies noted before the kill count";
  EXPECT_EQ(treeOf(copyOfSource()), treeOf(source_));
  const ProcessResult restored = harborlift({"restore", source_.string(), "--to", (root() / "Restored").string()}, false);
  EXPECT_EQ(restored.exitStatus, 0) << restored.err;
  EXPECT_EQ(treeOf(root() / "Restored"), treeOf(source_));
}

// A new machine, or this one with its state gone: the disk alone restores.
TEST_F(BackupCommandsTest, TheDestinationAloneRestores) {
  fs::create_directories(source_ / "sub");
  writeFile(source_ / "sub/a.txt", "a");
  writeFile(source_ / "b.txt", "b");
  setDestination();
  ASSERT_EQ(backup()["success"], true);
  writeFile(source_ / "b.txt", "b, edited");
  ASSERT_EQ(backup()["success"], true);

  // Everything local is gone: settings, catalogue, containers.
  fs::remove_all(root() / "home");
  fs::remove_all(root() / "defaults");
  fs::remove_all(containersRoot());
  fs::remove(catalog_);
  const fs::path restoreTo = root() / "New Machine";
  // Restore ends with status 2 until a destination is set again.
  EXPECT_EQ(harborlift({"restore", source_.string(), "--to", restoreTo.string()}, false).exitStatus, 2)
      << "no destination is known yet";
  setDestination();
  const ProcessResult listed = harborlift({"snapshots", "--json"}, false);
  ASSERT_EQ(listed.exitStatus, 0) << listed.err;
  const Json snapshots = Json::parse(listed.out);
  // Two snapshots, oldest first, since the restore from snapshots[0] below brings back the
  // unedited b.txt.
  ASSERT_EQ(snapshots.size(), 2u);
  EXPECT_EQ(snapshots[0]["source"], source_.string());
  EXPECT_EQ(snapshots[1]["files"], 2);

  // Listing "sub" of the folder named Documents yields the folder and its a.txt.
  const ProcessResult ls = harborlift({"ls", "Documents", "sub", "--json"}, false);
  ASSERT_EQ(ls.exitStatus, 0) << ls.err;
  EXPECT_EQ(Json::parse(ls.out).size(), 2u) << "the folder and its file";

  const ProcessResult restored =
      harborlift({"restore", source_.string(), "--to", restoreTo.string(), "--json"}, false);
  ASSERT_EQ(restored.exitStatus, 0) << restored.out << restored.err;
  EXPECT_EQ(treeOf(restoreTo), treeOf(source_));
  const ProcessResult earlier = harborlift(
      {"restore", "Documents", "--to", (root() / "Earlier").string(), "--snapshot", snapshots[0]["id"]}, false);
  ASSERT_EQ(earlier.exitStatus, 0) << earlier.err;
  EXPECT_EQ(readFile(root() / "Earlier/b.txt"), "b");
}

TEST_F(BackupCommandsTest, OverlapsWithTheDestinationAreRefused) {
  writeFile(source_ / "a.txt", "a");
  fs::create_directories(source_ / "backups");
  // The catalogue is passed here, and a destination inside a catalogued folder is refused before
  // its hidden area is made.
  const ProcessResult inside = harborlift({"destination", "set", (source_ / "backups").string()});
  EXPECT_EQ(inside.exitStatus, 2);
  EXPECT_NE(inside.err.find("holds the backup destination"), std::string::npos) << inside.err;
  EXPECT_FALSE(fs::exists(source_ / "backups/.harborlift"));

  setDestination();
  // The catalogue now also names the destination itself. That folder fails on its own while the
  // source's a.txt is still uploaded.
  writeFile(catalog_, source_.string() + "\n" + destination_.string() + "\n");
  const Json refused = backup();
  EXPECT_EQ(refused["success"], false);
  ASSERT_EQ(refused["failures"].size(), 1u) << refused;
  EXPECT_EQ(refused["failures"][0]["path"], destination_.string());
  EXPECT_EQ(refused["uploadedFileCount"], 1);

  const ProcessResult into =
      harborlift({"restore", source_.string(), "--to", (destination_ / "restored").string()}, false);
  EXPECT_EQ(into.exitStatus, 2);
  EXPECT_NE(into.err.find("overlaps the backup destination"), std::string::npos) << into.err;
  EXPECT_FALSE(fs::exists(destination_ / "restored"));
}

// Every way a backup can end says so in the summary's own words, and in JSON when asked.
TEST_F(BackupCommandsTest, EveryOutcomeIsToldHonestly) {
  setDestination();
  // With an empty catalogue there is nothing to back up: status 1, success false and no report
  // saved.
  writeFile(catalog_, "");
  const ProcessResult nothing = harborlift({"backup", "--json"});
  EXPECT_EQ(nothing.exitStatus, 1);
  EXPECT_EQ(Json::parse(nothing.out)["success"], false);
  EXPECT_EQ(Json::parse(harborlift({"reports", "list", "--json"}, false).out).size(), 0u) << "no report of success";

  writeFile(catalog_, source_.string() + "\n");
  fs::remove_all(destination_ / ".harborlift");  // an unmounted disk's empty mount point
  // Each of the three commands, facing a destination without its hidden area, answers with status
  // 2 and a JSON error. Only backup is given --catalog.
  for (const char* command : {"backup", "restore", "snapshots"}) {
    std::vector<std::string> args = {command, "--json"};
    if (std::string(command) == "restore") args = {"restore", source_.string(), "--to", (root() / "r").string(), "--json"};
    const ProcessResult result = harborlift(args, std::string(command) == "backup");
    EXPECT_EQ(result.exitStatus, 2) << command;
    ASSERT_TRUE(Json::accept(result.out)) << command << ": " << result.out;
    EXPECT_NE(Json::parse(result.out)["error"].get<std::string>().find("is not available"), std::string::npos)
        << command << ": " << result.out;
  }
  // No command wrote anything where the disk would be mounted.
  EXPECT_TRUE(fs::is_empty(destination_)) << "nothing written on the mount point";
}

// A destination written before destinations described themselves: its next backup takes over
// the folder the machine's old mapping names and writes its first snapshot.
TEST_F(BackupCommandsTest, ADestinationFromBeforeSnapshotsKeepsWorking) {
  writeFile(source_ / "a.txt", "a");
  // Lays out a destination without destination.json, holding an old copy of Documents.
  fs::create_directories(destination_ / ".harborlift/partial");
  fs::create_directories(destination_ / ".harborlift/revisions/Documents");
  fs::create_directories(destination_ / "Documents");
  writeFile(destination_ / "Documents/a.txt", "a");
  riro::BackupMapping legacy;
  legacy.roots[source_.string()] = riro::MappedRoot{"ROOT", "Documents"};
  // Commits an old mapping from the source to Documents in the container, then stores the
  // destination directly in defaults instead of through "destination set".
  riro::BackupMappingStore(riro::BackupMappingStore::fileInContainer(container())).commit(legacy);
  ASSERT_EQ(harborlift({"defaults", "write", "backup.destination", "--string", destination_.string()}, false).exitStatus, 0);

  const Json first = backup();
  EXPECT_EQ(first["success"], true) << first;
  EXPECT_EQ(first["snapshots"].size(), 1u);
  // The mapped folder is taken over, so no "Documents (2)" appears beside it.
  EXPECT_FALSE(fs::exists(destination_ / "Documents (2)")) << "its own folder, taken over";
  EXPECT_TRUE(fs::exists(destination_ / ".harborlift/destination.json"));
  const ProcessResult restored = harborlift({"restore", source_.string(), "--to", (root() / "Restored").string()}, false);
  EXPECT_EQ(restored.exitStatus, 0) << restored.err;
  EXPECT_EQ(readFile(root() / "Restored/a.txt"), "a");
}

}  // namespace
}  // namespace harborlift
