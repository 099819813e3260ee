// End-to-end tests of `harborlift reports`, run as separate processes on one shared history.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/reports/BackupReport.hpp"
#include "core/reports/ReportsStore.hpp"
#include "testing/Subprocess.hpp"
#include "testing/TestEnvironment.hpp"

namespace harborlift {
namespace {

using namespace std::chrono_literals;
using riro::testing::BackgroundProcess;
using riro::testing::ProcessResult;
using riro::testing::readFile;
using riro::testing::runProcess;

// Prepends the program path and the "reports" subcommand, so each call starts a separate process
// that reads and writes the same history file as every other call in the test.
ProcessResult reports(std::vector<std::string> args) {
  args.insert(args.begin(), {HARBORLIFT_PROGRAM, "reports"});
  return runProcess(args);
}

// Splits on newlines without keeping an empty last element: "A\nB\n" gives {"A", "B"}, so a
// command's printed ids can be counted directly.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

class ReportsCommandsTest : public riro::testing::IsolatedEnvironmentTest {
 protected:
  // Holds TZ at UTC for the fixture's lifetime, so the plain listing prints instants in UTC:
  // 12:00+01:00 is listed as 11:00:00.
  riro::testing::ScopedEnvironmentVariable tz_{"TZ", "UTC"};
  // The history path inside the isolated containers root, found the same way the program finds it,
  // so the test reads the exact file that the processes write.
  std::filesystem::path file_ =
      riro::ReportsStore::storeURLInContainer(containersRoot() / "group.com.quillbeam.Harborlift");

  // Reads and decodes the file again on every call, so each check sees what the last finished
  // process saved.
  std::vector<riro::BackupReport> history() { return riro::decodeBackupReports(readFile(file_)); }
};

TEST_F(ReportsCommandsTest, AddListMarkAndClearShareTheApplicationsHistory) {
  // With no history yet, the plain listing prints nothing and the JSON listing prints an empty
  // array; the argument count tells the two forms apart.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"list"}, {"list", "--json"}}) {
    const ProcessResult empty = reports(args);
    EXPECT_EQ(empty.exitStatus, 0) << "an empty listing is done: " << empty.err;
    EXPECT_EQ(empty.out, args.size() == 1 ? "" : "[]\n");
  }

  const ProcessResult first = reports({"add", "--uploaded", "3", "--unchanged", "10", "--folder", "/Users/ana",
                                       "--created-at", "2099-12-01T12:00:00.25+01:00"});
  ASSERT_EQ(first.exitStatus, 0) << first.err;
  // `add` prints the new id followed by one newline; dropping the last character leaves the bare
  // id.
  const std::string firstId = first.out.substr(0, first.out.size() - 1);
  const ProcessResult second =
      reports({"add", "--kind", "restore", "--failed", "--failed-path", "/Users/ana/Fotos", "--notes",
               "Done|restore-access:partial:1", "--created-at", "2099-12-02T08:30:00Z"});
  ASSERT_EQ(second.exitStatus, 0) << second.err;
  const std::string secondId = second.out.substr(0, second.out.size() - 1);

  const auto saved = history();
  ASSERT_EQ(saved.size(), 2u);
  // The report created on 2099-12-02 is at index 0, ahead of the earlier one.
  EXPECT_EQ(saved[0].id.toString(), secondId);
  EXPECT_EQ(saved[0].failedFiles, std::vector<std::string>{"/Users/ana/Fotos"});
  EXPECT_EQ(saved[0].failedFileCount, 1) << "defaults to the number of failed paths";
  // The +01:00 offset is applied and the quarter second is kept, so the stored instant is
  // 11:00:00.25 UTC.
  EXPECT_EQ(saved[1].createdAt, riro::Date::fromUnixSeconds(4099806000.25));
  EXPECT_EQ(saved[1].includedFolders, std::vector<std::string>{"/Users/ana"});

  const ProcessResult json = reports({"list", "--json"});
  EXPECT_EQ(json.exitStatus, 0) << json.err;
  // The JSON listing is the stored file's text with a newline added.
  EXPECT_EQ(json.out, readFile(file_) + "\n");

  // The notes "Done|restore-access:partial:1" appear as the trailing sentence on the failed
  // restore's line; counts not given default to 0.
  EXPECT_EQ(reports({"list"}).out,
            "2099-12-02 08:30:00  restore  failed  uploaded 0, unchanged 0, failed 1  unread  " + secondId +
                "  1 folder skipped \u2014 restore access in Harborlift.\n"
                "2099-12-01 11:00:00  backup  succeeded  uploaded 3, unchanged 10, failed 0  unread  " + firstId +
                "\n");
  EXPECT_EQ(reports({"unread"}).out, "2\n");

  // The id is lowercased to show that `mark-viewed` accepts an id regardless of case.
  std::string lowerCaseId = firstId;
  std::transform(lowerCaseId.begin(), lowerCaseId.end(), lowerCaseId.begin(), ::tolower);
  EXPECT_EQ(reports({"mark-viewed", "--id", lowerCaseId}).exitStatus, 0);
  EXPECT_EQ(reports({"unread"}).out, "1\n");
  // Index 1 is the first report added, which is the one just marked.
  EXPECT_TRUE(history()[1].viewed);
  EXPECT_EQ(reports({"mark-viewed", "--all"}).exitStatus, 0);
  // A second `--all` finds nothing unread and exits with status 1.
  EXPECT_EQ(reports({"mark-viewed", "--all"}).exitStatus, 1) << "nothing left to mark";
  EXPECT_EQ(reports({"unread"}).out, "0\n");

  EXPECT_EQ(reports({"clear"}).exitStatus, 0);
  // `clear` leaves an empty JSON array in the file instead of deleting it.
  EXPECT_EQ(readFile(file_), "[]");
  EXPECT_EQ(reports({"clear"}).exitStatus, 1) << "nothing left to clear, as nothing left to mark";
}

TEST_F(ReportsCommandsTest, BadInputIsNamedAndChangesNothing) {
  // One bad invocation: its arguments, its expected exit status (2 for a rejected argument, 1 for
  // a well-formed request that finds nothing), and text that standard error must contain.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string named;  // a piece of standard error
  };
  // Covers a miscased kind, a date with no time, an impossible day, a time with no zone, a
  // negative count, a folder with a non-UTF-8 byte, `mark-viewed` with neither or both of --all
  // and --id, a malformed UUID, an unknown UUID, and a non-numeric timeout.
  const Case cases[] = {
      {{"add", "--kind", "Backup"}, 2, "--kind: not a report kind: \"Backup\""},
      {{"add", "--created-at", "2024-12-01"}, 2, "--created-at"},
      {{"add", "--created-at", "2024-02-30T00:00:00Z"}, 2, "--created-at"},
      {{"add", "--created-at", "2024-12-01T12:00:00"}, 2, "--created-at"},
      {{"add", "--uploaded", "-1"}, 2, "--uploaded"},
      {{"add", "--folder", "/Volumes/Old/caf\xE9"}, 2, "--folder: not valid UTF-8"},
      {{"mark-viewed"}, 2, "--all"},
      {{"mark-viewed", "--all", "--id", "6F1C2B0A-93D4-4E8B-A1F2-3C4D5E6F7A8B"}, 2, "--id"},
      {{"mark-viewed", "--id", "6F1C2B0A"}, 2, "--id: not a UUID: \"6F1C2B0A\""},
      {{"mark-viewed", "--id", "6F1C2B0A-93D4-4E8B-A1F2-3C4D5E6F7A8B"}, 1, "no report with id"},
      {{"watch", "--timeout", "soon"}, 2, "--timeout"},
  };
  for (const Case& c : cases) {
    const ProcessResult result = reports(c.args);
    EXPECT_EQ(result.exitStatus, c.status) << c.args[0] << " " << result.err;
    EXPECT_NE(result.err.find(c.named), std::string::npos) << result.err;
  }
  // Checked only after every case has run, so a single stray write by any of the failed commands
  // is caught.
  EXPECT_FALSE(std::filesystem::exists(file_)) << "no failed command wrote a history";

  // A report past the retention period is saved, trimmed at once, and said to be gone.
  const ProcessResult old = reports({"add", "--created-at", "2001-01-01T00:00:00Z"});
  // Status 1, while history() below still finds a file: the add wrote a history, but that history
  // is empty.
  EXPECT_EQ(old.exitStatus, 1);
  EXPECT_NE(old.err.find("older than the history keeps"), std::string::npos) << old.err;
  EXPECT_TRUE(history().empty());

  // Each subcommand answers --help with status 0 and usage text on standard output.
  for (const char* command : {"list", "add", "mark-viewed", "clear", "unread", "watch"}) {
    const ProcessResult help = reports({command, "--help"});
    EXPECT_EQ(help.exitStatus, 0) << command;
    EXPECT_NE(help.out.find("Usage"), std::string::npos) << command;
  }
}

// Four processes each add ten reports at the same time; if one save overwrote another, the stored
// ids would fall short of the printed ones.
TEST_F(ReportsCommandsTest, FourProcessesSavingAtOnceLoseNoReport) {
  std::vector<std::unique_ptr<BackgroundProcess>> writers;
  for (int i = 0; i < 4; ++i) {
    writers.push_back(std::make_unique<BackgroundProcess>(
        std::vector<std::string>{HARBORLIFT_PROGRAM, "reports", "add", "--repeat", "10", "--folder",
                                 "/writer/" + std::to_string(i)}));
  }
  std::vector<std::string> printed;
  for (auto& writer : writers) {
    const ProcessResult result = writer->wait();
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    for (const auto& id : lines(result.out)) printed.push_back(id);
  }
  std::vector<std::string> stored;
  for (const auto& report : history()) stored.push_back(report.id.toString());
  // 4 writers × 10 repeats = 40 printed ids.
  ASSERT_EQ(printed.size(), 40u);
  // Both lists are sorted so that the comparison ignores the order of the stored reports.
  std::sort(printed.begin(), printed.end());
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, printed);
}

// The watcher prints the whole history as one JSON line at start and again after each change made
// by another process.
TEST_F(ReportsCommandsTest, WatcherPrintsEachPublicationOfAnotherProcessesChange) {
  BackgroundProcess watcher({HARBORLIFT_PROGRAM, "reports", "watch", "--json", "--timeout", "30"});
  // Each read waits at most 10 seconds, so a silent watcher fails the test instead of hanging it.
  EXPECT_EQ(watcher.readLine(10s), "[]") << "the initial load";

  const ProcessResult added = reports({"add", "--uploaded", "2"});
  ASSERT_EQ(added.exitStatus, 0) << added.err;
  const auto line = watcher.readLine(10s);
  ASSERT_TRUE(line.has_value());
  const auto published = riro::decodeBackupReports(*line);
  ASSERT_EQ(published.size(), 1u);
  // The published report is the one the separate `add` process created and printed.
  EXPECT_EQ(published[0].id.toString() + "\n", added.out);

  // SIGTERM, sent well before the 30-second timeout, must end the watcher with status 0.
  watcher.sendSignal(SIGTERM);
  const ProcessResult ended = watcher.wait();
  EXPECT_EQ(ended.exitStatus, 0) << ended.err;
}

}  // namespace
}  // namespace harborlift
