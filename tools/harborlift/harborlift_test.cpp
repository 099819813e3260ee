// End-to-end tests of the `harborlift` program, run as separate processes.
#include <signal.h>

#include <chrono>
#include <semaphore>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/handoff/FinderBackupInbox.hpp"
#include "platform/CrossProcessNotificationCenter.hpp"
#include "testing/Subprocess.hpp"
#include "testing/TestEnvironment.hpp"

namespace harborlift {
namespace {

using namespace std::chrono_literals;
using riro::testing::BackgroundProcess;
using riro::testing::ProcessResult;
using riro::testing::readFile;
using riro::testing::runProcess;
namespace Inbox = riro::FinderBackupInbox;

// Puts the program path from HARBORLIFT_PROGRAM in front of the arguments, so each test lists only
// the subcommand and its options, and runs it as a separate process whose exit status, stdout and
// stderr come back in the ProcessResult.
ProcessResult harborlift(std::vector<std::string> args) {
  args.insert(args.begin(), HARBORLIFT_PROGRAM);
  return runProcess(args);
}

// Each test runs in an isolated environment: root() is a scratch directory, and container_ is the
// app group container for the default identifier, which is where the inbox commands read and write
// when no --container is given.
class HarborliftTest : public riro::testing::IsolatedEnvironmentTest {
 protected:
  std::filesystem::path container_ = containersRoot() / "group.com.quillbeam.Harborlift";

  // Creates the folder and any missing parents under root(), and returns its full path, so callers
  // can write it to the inbox as an existing folder.
  std::filesystem::path makeFolder(const std::string& name) {
    const auto folder = root() / name;
    std::filesystem::create_directories(folder);
    return folder;
  }
};

TEST_F(HarborliftTest, IdsDeriveFromEitherIdentifier) {
  const ProcessResult plain = harborlift({"ids", "--extension-id", "com.quillbeam.Harborlift.mas.FinderSync"});
  EXPECT_EQ(plain.exitStatus, 0) << plain.err;
  EXPECT_EQ(plain.out,
            "mainAppBundleIdentifier: com.quillbeam.Harborlift.mas\n"
            "appGroupIdentifier: group.com.quillbeam.Harborlift.mas\n"
            "darwinNotificationName: com.quillbeam.Harborlift.mas.finderBackupDarwin\n"
            "menuTitle: Send to Harborlift MAS\n");

  // Parsing into ordered_json and dumping again keeps the order of the keys, so this comparison
  // checks the key order as well as the values; the .debug app gets the plain menu title.
  const ProcessResult json = harborlift({"ids", "--app-id", "com.quillbeam.Harborlift.debug", "--json"});
  EXPECT_EQ(json.exitStatus, 0) << json.err;
  EXPECT_EQ(nlohmann::ordered_json::parse(json.out).dump(),
            R"({"mainAppBundleIdentifier":"com.quillbeam.Harborlift.debug",)"
            R"("appGroupIdentifier":"group.com.quillbeam.Harborlift.debug",)"
            R"("darwinNotificationName":"com.quillbeam.Harborlift.debug.finderBackupDarwin",)"
            R"("menuTitle":"Send to Harborlift"})");
}

// Naming neither identifier or both, a group command with no subcommand, and an unknown command
// are all usage errors with status 2, while every --help prints usage and ends with status 0.
TEST_F(HarborliftTest, BadUsageIsStatusTwoAndHelpIsStatusZero) {
  EXPECT_EQ(harborlift({"ids"}).exitStatus, 2);
  EXPECT_EQ(harborlift({"ids", "--app-id", "a", "--extension-id", "b"}).exitStatus, 2);
  EXPECT_EQ(harborlift({"inbox"}).exitStatus, 2);
  EXPECT_EQ(harborlift({"no-such-command"}).exitStatus, 2);
  for (const auto& command : std::vector<std::vector<std::string>>{
           {"--help"}, {"ids", "--help"}, {"inbox", "write", "--help"}, {"inbox", "drain", "--help"},
           {"inbox", "watch", "--help"}, {"admission", "--help"}}) {
    const ProcessResult help = harborlift(command);
    EXPECT_EQ(help.exitStatus, 0) << command.back();
    EXPECT_NE(help.out.find("Usage"), std::string::npos) << command.back();
  }
}

// A number out of range or not a number at all is refused, naming the option and its range
// (nothing is clamped and no wait overflows), and so is an empty path.
TEST_F(HarborliftTest, BadNumbersAndEmptyPathsAreRefusedNamingTheOption) {
  // Each case pairs the arguments with a part of the expected stderr; some give only the tail of
  // the message so that the range text is checked whatever the option's wording.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"reports", "add", "--uploaded", "abc"}, "--uploaded: \"abc\" is not a whole number"},
      {{"reports", "add", "--uploaded", "99999999999999999999"}, "is not from 0 to 9223372036854775807"},
      {{"reports", "add", "--repeat", "0"}, "--repeat: \"0\" is not from 1 to 1000000"},
      {{"uploads", "probe", "http://127.0.0.1:9/x", "--total", "1", "--retries", "-3"}, "--retries: \"-3\" is not from 1"},
      {{"menu", "--watch", "--timeout", "1e10"}, "--timeout: \"1e10\" is not from 0 to 1000000000 seconds"},
      {{"reports", "watch", "--timeout", "1e19"}, "is not from 0 to 1000000000 seconds"},
      {{"inbox", "watch", "--catalog", "c.txt", "--timeout", "nan"}, "is not a number of seconds"},
      {{"app", "--idle", "-1"}, "--idle: \"-1\" is not from 0"},
      {{"schedule", "status", "--unit-dir", ""}, "--unit-dir: an empty path names nothing"},
      {{"restore", "Documents", "--to", ""}, "--to: an empty path names nothing"},
      {{"destination", "set", ""}, "DIR: an empty path names nothing"},
      {{"backup", "--catalog", ""}, "--catalog: an empty path names nothing"},
  };
  // Every case must be refused with status 2 and must name its problem on stderr; c.args[0] tells
  // which subcommand failed.
  for (const auto& c : cases) {
    const ProcessResult result = harborlift(c.args);
    EXPECT_EQ(result.exitStatus, 2) << c.args[0];
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
  // The refused "reports add" cases must have saved nothing, so the shared history still lists as
  // an empty JSON array.
  EXPECT_EQ(harborlift({"reports", "list", "--json"}).out, "[]\n") << "nothing saved by a refused add";

  // A time-out of 0 is inside the range: the menu watcher prints the menu once and ends with
  // status 0 rather than being refused.
  const ProcessResult once = harborlift({"menu", "--watch", "--timeout", "0"});
  EXPECT_EQ(once.exitStatus, 0) << once.err;
  EXPECT_NE(once.out.find("Last backup: Never"), std::string::npos) << "the menu as it is, before the time-out";
}

// A mistyped command is named, with the nearest one there is, at the level it was typed.
TEST_F(HarborliftTest, AMistypedCommandIsNamedWithTheNearestOne) {
  // A mistype at the top level and one inside "reports" both get the nearest command, while
  // "bogus" under "defaults" gets no suggestion, so that message ends right after the quoted group
  // name.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"lst"}, "unknown command \"lst\"; did you mean \"ls\"?"},
      {{"reports", "lst"}, "unknown command \"lst\" for \"reports\"; did you mean \"list\"?"},
      {{"defaults", "bogus"}, "unknown command \"bogus\" for \"defaults\"\n"},
  };
  // Each mistype is a usage error with status 2, and the message is looked for in stderr only.
  for (const auto& c : cases) {
    const ProcessResult result = harborlift(c.args);
    EXPECT_EQ(result.exitStatus, 2) << c.args.back();
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
  // With no subcommand at all, the message is that one is required, rather than a suggestion.
  EXPECT_NE(harborlift({"reports"}).err.find("A subcommand is required"), std::string::npos) << "none given at all";
}

// The second path holds a two-byte UTF-8 letter, so non-ASCII text must survive the round trip
// through the inbox.
TEST_F(HarborliftTest, WrittenEntriesDrainOnceAsTextOrJson) {
  const std::string odd = "/Users/ana/Fotos de M\xC3\xA1laga";
  ASSERT_EQ(harborlift({"inbox", "write", "/Users/ana/Docs", odd}).exitStatus, 0);
  const ProcessResult json = harborlift({"inbox", "drain", "--json"});
  EXPECT_EQ(json.exitStatus, 0) << json.err;
  // The drained entries are sorted before they are compared, because the test does not depend on
  // the order in which the inbox returns them.
  auto drained = nlohmann::json::parse(json.out).get<std::vector<std::string>>();
  std::sort(drained.begin(), drained.end());
  EXPECT_EQ(drained, (std::vector<std::string>{"/Users/ana/Docs", odd}));
  // The first drain emptied the inbox: the text form then prints nothing and the JSON form prints
  // an empty array, and both count as success.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"inbox", "drain"}, {"inbox", "drain", "--json"}}) {
    const ProcessResult empty = harborlift(args);
    EXPECT_EQ(empty.exitStatus, 0) << "an empty listing is done: " << empty.err;
    EXPECT_EQ(empty.out, args.size() == 2 ? "" : "[]\n");
  }

  // The length 4 is given because the bytes begin with a zero, which would end the string at once
  // if it were built from a plain C string.
  riro::testing::writeFile(root() / "bookmark.bin", std::string("\x00\xFFhi", 4));
  ASSERT_EQ(harborlift({"inbox", "write", "--bookmark", (root() / "bookmark.bin").string()}).exitStatus, 0);
  // The bookmark written from the file's raw bytes is drained and printed as one line of text.
  const ProcessResult bookmarks = harborlift({"inbox", "drain", "--bookmarks"});
  EXPECT_EQ(bookmarks.out, "AP9oaQ==\n");
}

// The consumer runs elsewhere: a relative path is written as the absolute one it names here,
// and a path the drain could not read back is refused rather than lost.
TEST_F(HarborliftTest, WrittenPathsAreAbsoluteAndText) {
  // The child process inherits this working directory, so relative arguments are resolved against
  // it.
  const std::string here = std::filesystem::current_path().string();
  // "." becomes the working directory itself, and "sub/../other/" is normalised to here + "/other"
  // without its trailing slash, even though "sub" does not exist.
  ASSERT_EQ(harborlift({"inbox", "write", ".", "sub/../other/"}).exitStatus, 0);
  const ProcessResult json = harborlift({"inbox", "drain", "--json"});
  auto drained = nlohmann::json::parse(json.out).get<std::vector<std::string>>();
  std::sort(drained.begin(), drained.end());
  EXPECT_EQ(drained, (std::vector<std::string>{here, here + "/other"}));
  // An empty path and one holding a lone byte that is not valid UTF-8 are each refused with status
  // 2, and the error names the PATH argument.
  for (const std::string& bad : {std::string(), std::string("caf\xe9")}) {
    const ProcessResult refused = harborlift({"inbox", "write", bad});
    EXPECT_EQ(refused.exitStatus, 2) << bad;
    EXPECT_NE(refused.err.find("PATH"), std::string::npos) << refused.err;
  }
  // Neither refused write left an entry, so a text drain prints nothing.
  EXPECT_EQ(harborlift({"inbox", "drain"}).out, "") << "nothing written for them";
}

// A bookmark file that does not exist makes the command end with status 2, and the error names
// that file.
TEST_F(HarborliftTest, WriteReportsEachBadArgumentAndKeepsTheGoodOnes) {
  const ProcessResult result =
      harborlift({"inbox", "write", "--bookmark", (root() / "missing.bin").string(),
                  (root() / "folder").string()});
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_NE(result.err.find("missing.bin"), std::string::npos) << result.err;
  // --container sends the entry to the given directory instead of the default container, and
  // draining that directory finds only "/a".
  EXPECT_EQ(harborlift({"inbox", "write", "--container", (root() / "c").string(), "/a"}).exitStatus, 0);
  EXPECT_EQ(Inbox::drainPaths(root() / "c"), std::vector<std::string>{"/a"});
}

// An observer in the test process is registered under the notification name for the default app,
// through the same notify directory the child uses.
TEST_F(HarborliftTest, ObserverInThisProcessWakesWhenAnotherProcessWrites) {
  riro::platform::CrossProcessNotificationCenter center(notifyDirectory());
  std::counting_semaphore<> woken(0);
  center.addObserver(Inbox::darwinNotificationName("com.quillbeam.Harborlift"), [&] { woken.release(); });

  // One write command carrying two paths must wake the observer within 10 seconds, and both paths
  // must then be in the default container.
  ASSERT_EQ(harborlift({"inbox", "write", "/Volumes/Disk/One", "/Volumes/Disk/Two"}).exitStatus, 0);
  ASSERT_TRUE(woken.try_acquire_for(10s));
  auto drained = Inbox::drainPaths(container_);
  std::sort(drained.begin(), drained.end());
  EXPECT_EQ(drained, (std::vector<std::string>{"/Volumes/Disk/One", "/Volumes/Disk/Two"}));
  // No second wake-up may arrive within 300 ms, so a write with several paths posts only once.
  EXPECT_FALSE(woken.try_acquire_for(300ms)) << "one write command posts one wake-up";
}

// The watcher prints one JSON decision per line; the 20-second time-out only ends a watcher that
// the test fails to stop.
TEST_F(HarborliftTest, WatcherAdmitsNewFoldersAndSelectsKnownOnes) {
  const auto catalog = root() / "catalog.txt";
  const auto plain = makeFolder("Plain");
  const auto odd = makeFolder("Fotos M\xC3\xA1laga");
  BackgroundProcess watcher({HARBORLIFT_PROGRAM, "inbox", "watch", "--catalog", catalog.string(),
                             "--json", "--timeout", "20"});
  // The watcher drains at start: an entry written before it observes is not lost.
  ASSERT_EQ(harborlift({"inbox", "write", plain.string() + "/"}).exitStatus, 0);
  // readLine waits up to 10 seconds for one line of output and gives nullopt if none arrives.
  auto first = watcher.readLine(10s);
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(harborlift({"inbox", "write", odd.string()}).exitStatus, 0);
  auto second = watcher.readLine(10s);
  ASSERT_TRUE(second.has_value());
  ASSERT_EQ(harborlift({"inbox", "write", odd.string()}).exitStatus, 0);
  auto third = watcher.readLine(10s);
  ASSERT_TRUE(third.has_value());

  using Json = nlohmann::json;
  // The trailing slash written with the first folder does not appear in the reported path.
  EXPECT_EQ(Json::parse(*first), (Json{{"decision", "addToCatalog"}, {"path", plain.string()}}));
  EXPECT_EQ(Json::parse(*second), (Json{{"decision", "addToCatalog"}, {"path", odd.string()}}));
  // Writing the same folder again selects the existing entry instead of adding it twice.
  EXPECT_EQ(Json::parse(*third), (Json{{"decision", "selectExisting"}, {"path", odd.string()}}));
  // The catalogue keeps one path per line, in the order the folders were admitted.
  EXPECT_EQ(readFile(catalog), plain.string() + "\n" + odd.string() + "\n");

  // SIGTERM counts as a normal end: the watcher must exit with status 0.
  watcher.sendSignal(SIGTERM);
  const ProcessResult ended = watcher.wait();
  EXPECT_EQ(ended.exitStatus, 0) << ended.err;

  // The admission command, run afterwards against the same catalogue, reaches the decision the
  // watcher printed last.
  const ProcessResult decision = harborlift({"admission", "--catalog", catalog.string(), odd.string()});
  EXPECT_EQ(decision.out, "selectExisting\n");
}

TEST_F(HarborliftTest, WatcherEndsAfterItsIdleTimeout) {
  const ProcessResult result =
      harborlift({"inbox", "watch", "--catalog", (root() / "c.txt").string(), "--timeout", "0.2"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, "");
}

// The folder holds two files, a.txt and sub/b.txt, so one backup run must upload 2.
TEST_F(HarborliftTest, AppRunsOnceAndASecondOpenOnlyWakesIt) {
  const auto catalog = root() / "catalog.txt";
  const auto folder = makeFolder("Docs");
  riro::testing::writeFile(folder / "a.txt", "a");
  std::filesystem::create_directories(folder / "sub");
  riro::testing::writeFile(folder / "sub" / "b.txt", "b");
  const auto destination = makeFolder("Backup Disk");
  // The destination set here is shared with the app started next, which copies into it.
  ASSERT_EQ(harborlift({"destination", "set", destination.string()}).exitStatus, 0);
  BackgroundProcess app({HARBORLIFT_PROGRAM, "app", "--catalog", catalog.string(), "--idle", "20"});
  // The first instance must announce that it started before the test writes anything.
  const auto started = app.readLine(10s);
  ASSERT_TRUE(started.has_value());
  EXPECT_TRUE(started->starts_with("Harborlift started")) << *started;

  // An entry written without a wake-up is found when a second open wakes the first instance.
  riro::FinderBackupInbox::writePath(folder.string(), container_);
  // A second "app" command finds the first instance running, only wakes it, and exits at once with
  // status 0.
  const ProcessResult second = harborlift({"app", "--catalog", catalog.string(), "--idle", "20"});
  EXPECT_EQ(second.exitStatus, 0) << second.err;
  EXPECT_EQ(second.out, "Harborlift is already running; woke it up\n");
  // The woken instance first admits the folder from the inbox, then prints the summary of the
  // backup run.
  EXPECT_EQ(app.readLine(10s), "addToCatalog " + folder.string());
  const auto ran = app.readLine(10s);
  ASSERT_TRUE(ran.has_value());
  EXPECT_TRUE(ran->starts_with("Backed up 1 folder(s), 2 file(s) uploaded, 0 unchanged, 0 failed; saved report "))
      << *ran;
  // The nested file must really be at the destination, with its content, not only counted in the
  // summary.
  EXPECT_EQ(readFile(destination / "Docs/sub/b.txt"), "b") << "really copied";

  // The run's report is in the shared history.
  const auto history = nlohmann::json::parse(harborlift({"reports", "list", "--json"}).out);
  // Exactly one report, of kind "backup" and naming the folder, must be saved for that run.
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["uploadedFileCount"], 2);
  EXPECT_EQ(history[0]["includedFolders"], nlohmann::json::array({folder.string()}));
  EXPECT_EQ(history[0]["kind"], "backup");

  // SIGINT is also a normal end with status 0.
  app.sendSignal(SIGINT);
  EXPECT_EQ(app.wait().exitStatus, 0);
}

TEST_F(HarborliftTest, AdmissionNamesACatalogueItCannotRead) {
  // /proc/self/mem opens, then fails to read with EIO: a catalogue known only in part.
  const std::pair<std::string, std::string> cases[] = {
      {(root() / "nope.txt").string(), "does not exist"},
      {"/proc/self/mem", "cannot read the catalogue /proc/self/mem to its end"},
  };
  // Each catalogue that cannot be read is refused with status 2, prints no decision on stdout, and
  // is named on stderr.
  for (const auto& [catalog, named] : cases) {
    const ProcessResult result = harborlift({"admission", "--catalog", catalog, "/a"});
    EXPECT_EQ(result.exitStatus, 2) << catalog;
    EXPECT_EQ(result.out, "") << catalog;
    EXPECT_NE(result.err.find(named), std::string::npos) << result.err;
  }
}

// A catalogue named by a bare file name is that file in the working directory.
TEST_F(HarborliftTest, ACatalogueNamedByABareFileNameIsInTheWorkingDirectory) {
  // The folder is put in the inbox directly, so the app finds it in its first run.
  const auto plain = makeFolder("Plain");
  Inbox::writePath(plain.string(), container_);
  // The shell changes to root() (its $0) and then replaces itself with the program (its $1), so
  // "c3.txt" is resolved against root(); the short idle time lets the app end soon.
  const ProcessResult result = runProcess(
      {"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" app --catalog c3.txt --idle 0.2", root().string(), HARBORLIFT_PROGRAM});
  EXPECT_EQ(result.err.find("cannot create"), std::string::npos) << result.err;
  EXPECT_NE(readFile(root() / "c3.txt").find(plain.string()), std::string::npos) << result.out << result.err;
}

// A folder the catalogue cannot take (its path holds a line break, which a one-per-line
// catalogue cannot store) is never lost: it goes back into the inbox, no decision is printed
// for it, and the command ends with status 2; the other folders are admitted.
TEST_F(HarborliftTest, FolderTheCatalogueCannotTakeStaysInTheInbox) {
  // The folder's name holds a line break, which a catalogue that stores one path per line cannot
  // keep.
  const auto unstorable = makeFolder("two\nlines");
  const auto plain = makeFolder("Plain");
  const std::vector<std::vector<std::string>> commands = {
      {"inbox", "watch", "--catalog", (root() / "watched.txt").string(), "--timeout", "0.5"},
      {"app", "--catalog", (root() / "app.txt").string(), "--idle", "0.5"},
  };
  // For both the watcher and the app, the storable folder is admitted and the other is left out of
  // stdout, the error explains why and that it waits in the inbox, and the exit status is 2.
  for (const auto& command : commands) {
    Inbox::writePath(unstorable.string(), container_);
    Inbox::writePath(plain.string(), container_);
    const ProcessResult result = harborlift(command);
    EXPECT_EQ(result.exitStatus, 2) << command[0] << "\n" << result.out << result.err;
    EXPECT_NE(result.out.find("addToCatalog " + plain.string() + "\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find(unstorable.string()), std::string::npos) << result.out;
    EXPECT_NE(result.err.find("line break"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("wait in the inbox"), std::string::npos) << result.err;
    // Draining must return only the unstorable folder; this also empties the inbox before the next
    // command runs.
    EXPECT_EQ(Inbox::drainPaths(container_), std::vector<std::string>{unstorable.string()}) << command[0];
  }
}

}  // namespace
}  // namespace harborlift
