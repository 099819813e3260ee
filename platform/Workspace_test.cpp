/*
 * Tests application lookup and launching against data directories, bundles and programs under
 * root(), with the XDG variables pointed there. Launched programs are copies of a recorder shell
 * script that writes what it saw (arguments, descriptors, session, signal mask, working directory,
 * activation variable) to one report file. open() blocks on a semaphore until the completion has
 * run. awaitReport() then polls for the report and deletes it, so each open in a test reads only
 * its own program's report.
 */
#include "platform/Workspace.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <chrono>
#include <map>
#include <mutex>
#include <semaphore>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/FileDescriptor.hpp"
#include "platform/PropertyList.hpp"
#include "testing/TestEnvironment.hpp"

namespace riro::platform {
namespace {

using namespace std::chrono_literals;
using riro::testing::readFile;
using riro::testing::ScopedEnvironmentVariable;
using riro::testing::writeFile;

// Upper limit on every wait for a completion or a report, so a test fails instead of hanging.
constexpr auto kBound = 10s;

// What the recording application saw, one "key=value" per line; arguments in order.
struct Report {
  std::vector<std::string> arguments;
  // Every other line, split at its first '='; a repeated key keeps its last value.
  std::map<std::string, std::string> facts;
};

// Shared with the completion, which may (wrongly) run again after the test looked.
struct Completion {
  // Guards error, onCallerThread and calls, which the completion thread writes.
  std::mutex mutex;
  std::optional<std::string> error;
  bool onCallerThread = false;
  int calls = 0;
  // Released on each call; open() acquires it once, so a second call shows only in calls.
  std::binary_semaphore done{0};

  int callCount() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

class WorkspaceTest : public riro::testing::IsolatedEnvironmentTest {
 protected:
  // writeEntry needs an applications folder in each data directory; creating it also creates the
  // directory itself.
  WorkspaceTest() {
    for (const auto& directory : {dataHome_, systemData1_, systemData2_, programs_}) {
      std::filesystem::create_directories(directory / "applications");
    }
  }

  // A shell script that writes its report to `report` in one step.
  std::filesystem::path writeRecorder(const std::filesystem::path& script) const {
    std::filesystem::create_directories(script.parent_path());
    const std::string report = report_.string();
    // Standard output is read before the block, whose redirection would otherwise make fd 1 the
    // temporary file. Writing to report.tmp and then renaming makes the report appear complete or
    // not at all. Field 6 of /proc/$$/stat is the session id.
    writeFile(script,
              "#!/bin/sh\n"
              "out=$(readlink /proc/$$/fd/1)\n"
              "{\n"
              "  printf 'stdout=%s\\n' \"$out\"\n"
              "  for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done\n"
              "  printf 'activate=%s\\n' \"${HARBORLIFT_ACTIVATE-unset}\"\n"
              "  printf 'stdin=%s\\n' \"$(readlink /proc/$$/fd/0)\"\n"
              "  printf 'cwd=%s\\n' \"$(pwd)\"\n"
              "  printf 'session=%s\\n' \"$(cut -d' ' -f6 /proc/$$/stat)\"\n"
              "  printf 'blocked=%s\\n' \"$(sed -n 's/^SigBlk:[[:space:]]*//p' /proc/$$/status)\"\n"
              "  printf 'files=%s\\n' \"$(for f in /proc/$$/fd/*; do readlink \"$f\"; done | tr '\\n' ' ')\"\n"
              "} > '" + report + ".tmp' && mv '" + report + ".tmp' '" + report + "'\n");
    // Sets the mode to owner read, write and execute, so the program can be executed.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
  }

  std::filesystem::path makeBundle(const std::string& name, const PropertyList::Dictionary& info) const {
    // Only the bundle's directories and Info.plist are made; each test writes its executable.
    const auto bundle = root() / "Applications" / (name + ".app");
    std::filesystem::create_directories(bundle / "Contents" / "bin");
    PropertyList(info).writeFile(bundle / "Contents" / "Info.plist");
    return bundle;
  }

  std::filesystem::path writeEntry(const std::filesystem::path& dataDirectory, const std::string& id,
                                   const std::string& body) const {
    // Named <id>.desktop so applicationURLForBundleIdentifier finds it by that id.
    const auto file = dataDirectory / "applications" / (id + ".desktop");
    writeFile(file, body);
    return file;
  }

  // Opens and waits for the completion.
  static std::shared_ptr<Completion> open(const std::filesystem::path& application,
                                          bool activates = false) {
    // Shared with the callback, so the record outlives this call if the completion runs again
    // later.
    auto completion = std::make_shared<Completion>();
    openApplication(application, activates,
                    [completion, caller = std::this_thread::get_id()](const std::optional<std::string>& error) {
                      {
                        std::lock_guard lock(completion->mutex);
                        completion->error = error;
                        // Compared with the id of the thread that called open(), captured when the
                        // callback was made.
                        completion->onCallerThread = std::this_thread::get_id() == caller;
                        ++completion->calls;
                      }
                      completion->done.release();
                    });
    // On a timeout the test continues with an unset error, so later expectations report what is
    // missing.
    EXPECT_TRUE(completion->done.try_acquire_for(kBound)) << "no completion for " << application;
    return completion;
  }

  // Waits for the detached program's report, which arrives some time after the completion.
  std::optional<Report> awaitReport() const {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    // Because the script renames a finished file into place, existence means the report is
    // complete.
    while (!std::filesystem::exists(report_)) {
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(10ms);
    }
    Report report;
    std::istringstream lines(readFile(report_));
    for (std::string line; std::getline(lines, line);) {
      const auto equals = line.find('=');
      if (line.starts_with("arg=")) {
        report.arguments.push_back(line.substr(4));
      } else if (equals != std::string::npos) {
        report.facts[line.substr(0, equals)] = line.substr(equals + 1);
      }
    }
    // Removed so that the next open waits for a new report and so that no report means no program
    // ran.
    std::filesystem::remove(report_);
    return report;
  }

  std::filesystem::path dataHome_ = root() / "data-home";
  std::filesystem::path systemData1_ = root() / "system-1";
  std::filesystem::path systemData2_ = root() / "system-2";
  std::filesystem::path programs_ = root() / "my programs";
  std::filesystem::path report_ = root() / "report";
  // Declared after the paths, so they are built from initialised values.
  ScopedEnvironmentVariable dataHomeVariable_{"XDG_DATA_HOME", dataHome_.string()};
  ScopedEnvironmentVariable dataDirsVariable_{"XDG_DATA_DIRS",
                                              systemData1_.string() + ":" + systemData2_.string()};
};

// The data home shadows system-1 for Shadowed; its Hidden=true entry hides system-1's Removed
// entry; System is found only in system-2.
TEST_F(WorkspaceTest, FindsTheFirstDesktopEntryForAnIdentifier) {
  const auto own = writeEntry(dataHome_, "com.example.Shadowed", "[Desktop Entry]\nExec=a\n");
  writeEntry(systemData1_, "com.example.Shadowed", "[Desktop Entry]\nExec=b\n");
  const auto system = writeEntry(systemData2_, "com.example.System", "[Desktop Entry]\nExec=c\n");
  writeEntry(dataHome_, "com.example.Removed", "[Desktop Entry]\nHidden=true\n");
  writeEntry(systemData1_, "com.example.Removed", "[Desktop Entry]\nExec=d\n");
  std::filesystem::create_directories(dataHome_ / "applications" / "sub");
  // A real file at sub/app.desktop, so rejecting "sub/app" comes from the name check and not from
  // a missing file.
  writeFile(dataHome_ / "applications" / "sub" / "app.desktop", "[Desktop Entry]\nExec=e\n");

  EXPECT_EQ(applicationURLForBundleIdentifier("com.example.Shadowed"), own);
  EXPECT_EQ(applicationURLForBundleIdentifier("com.example.System"), system);
  EXPECT_EQ(applicationURLForBundleIdentifier("com.example.Removed"), std::nullopt);
  EXPECT_EQ(applicationURLForBundleIdentifier("com.example.Unknown"), std::nullopt);
  for (const char* invalid : {"", ".", "..", "sub/app", "../applications/sub/app"}) {
    EXPECT_EQ(applicationURLForBundleIdentifier(invalid), std::nullopt) << invalid;
  }
}

TEST_F(WorkspaceTest, BundleProgramRunsDetached) {
  const auto bundle = makeBundle("Recorder", {{"CFBundleIdentifier", "com.example.Recorder"},
                                              {"CFBundleExecutable", "Recorder"}});
  writeRecorder(bundle / "Contents" / "bin" / "Recorder");
  // What the caller holds must not reach the program: its standard input, an inheritable
  // descriptor, a blocked signal, a stale activation request.
  FileDescriptor canary(::open((root() / "canary").c_str(), O_WRONLY | O_CREAT, 0600));
  ASSERT_TRUE(canary);
  FileDescriptor savedInput(::dup(STDIN_FILENO));
  ASSERT_TRUE(savedInput);
  // Standard input now points at the canary, which has no close-on-exec flag. The program must
  // show /dev/null on fd 0 and no canary among its descriptors.
  ASSERT_EQ(::dup2(canary.get(), STDIN_FILENO), STDIN_FILENO);
  // Blocked on this thread; a thread started from here inherits the mask, so the all-zero SigBlk
  // expected below shows that start() clears it.
  sigset_t blocked, previous;
  ::sigemptyset(&blocked);
  ::sigaddset(&blocked, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);

  // The stale variable is set to 1 in both passes, so the false pass shows that it is removed and
  // not merely left alone.
  for (const bool activates : {true, false}) {
    ScopedEnvironmentVariable stale("HARBORLIFT_ACTIVATE", "1");
    // A directory may be named with a trailing slash.
    const auto completion = open(activates ? bundle : bundle / "", activates);
    EXPECT_EQ(completion->error, std::nullopt);
    EXPECT_FALSE(completion->onCallerThread);
    // Waiting for the report first gives a stray second completion time to show in callCount.
    const auto report = awaitReport();
    EXPECT_EQ(completion->callCount(), 1);
    ASSERT_TRUE(report) << "the program did not run";
    // The script's "$@" excludes its own path, the sole entry of the bundle's argv.
    EXPECT_TRUE(report->arguments.empty());
    EXPECT_EQ(report->facts.at("activate"), activates ? "1" : "unset");
    EXPECT_EQ(report->facts.at("stdin"), "/dev/null");
    EXPECT_EQ(report->facts.at("stdout"), applicationsLogFile().string());
    EXPECT_EQ(report->facts.at("cwd"), "/");
    // The program's session id must differ from this process's.
    EXPECT_NE(report->facts.at("session"), std::to_string(::getsid(0)));
    EXPECT_EQ(report->facts.at("blocked"), "0000000000000000");
    EXPECT_EQ(report->facts.at("files").find("canary"), std::string::npos) << report->facts.at("files");
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::dup2(savedInput.get(), STDIN_FILENO);

  // Neither the program nor the process that started it is left for this process to reap.
  errno = 0;
  // With no children left at all, waitpid fails with ECHILD: the intermediate child was reaped and
  // the program itself is not our child.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(WorkspaceTest, DesktopEntryExecLineBecomesTheArguments) {
  const auto recorder = writeRecorder(programs_ / "record args");
  ScopedEnvironmentVariable path("PATH", programs_.string() + ":/usr/bin:/bin");
  // The recorder's path has spaces and must be quoted in Exec; this copy named "record" is reached
  // only through PATH, whose first entry is programs_.
  std::filesystem::copy_file(recorder, programs_ / "record");
  const std::string program = "\"" + recorder.string() + "\"";
  struct Case {
    std::string exec;
    std::vector<std::string> arguments;
  };
  // Field codes vanish, %% becomes % and quoted spaces survive. In the file, two backslashes stand
  // for one escaping backslash inside quotes, so \\" yields a quote and four backslashes yield
  // one.
  const std::vector<Case> cases = {
      {program + " %U", {}},
      {program + " --name \"two  words\" 100%% %f %F %u %i %c %k", {"--name", "two  words", "100%"}},
      {program + " \"say \\\\\"hi\\\\\"\" \"\\\\$HOME\" \"a\\\\\\\\b\" \"\"", {"say \"hi\"", "$HOME", "a\\b", ""}},
      {"record --from-path", {"--from-path"}},
  };
  for (const Case& c : cases) {
    // The comment, the localised Exec[de] and the action group's Exec must all be ignored in
    // favour of the [Desktop Entry] Exec.
    const auto entry = writeEntry(dataHome_, "com.example.Record",
                                  "# a comment\n[Desktop Entry]\nType=Application\nName=Record\n"
                                  "Exec[de]=ignored\nExec=" + c.exec + "\n\n[Desktop Action x]\nExec=wrong\n");
    ASSERT_EQ(applicationURLForBundleIdentifier("com.example.Record"), entry);
    EXPECT_EQ(open(entry)->error, std::nullopt) << c.exec;
    const auto report = awaitReport();
    ASSERT_TRUE(report) << c.exec;
    EXPECT_EQ(report->arguments, c.arguments) << c.exec;
  }

  // Without Path the program runs in "/", so the root() working directory comes from the entry.
  const auto withPath = writeEntry(dataHome_, "com.example.Here",
                                   "[Desktop Entry]\nExec=" + program + "\nPath=" + root().string() + "\n");
  EXPECT_EQ(open(withPath)->error, std::nullopt);
  const auto report = awaitReport();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->facts.at("cwd"), root().string());
}

TEST_F(WorkspaceTest, FailuresAreReportedAndNameTheApplication) {
  const std::string program = writeRecorder(root() / "bin" / "record").string();
  // Every entry goes into the data home, named by its id.
  const auto entry = [&](const std::string& id, const std::string& body) {
    return writeEntry(dataHome_, id, body);
  };
  const auto notExecutable = makeBundle("NotExecutable", {{"CFBundleExecutable", "Main"}});
  // Unlike writeRecorder, this file gets no permissions change, and its case expects Permission
  // denied from exec.
  writeFile(notExecutable / "Contents" / "bin" / "Main", "#!/bin/sh\n");
  // A directory named like a bundle but without Contents/Info.plist.
  std::filesystem::create_directories(root() / "Broken.app");
  writeFile(root() / "notes.txt", "");

  // Each error must contain the application's path and its reason text. MissingExecutable fails at
  // exec, BadPath at the change of directory, and notes.txt on its extension.
  const std::vector<std::pair<std::filesystem::path, std::string>> cases = {
      {root() / "Missing.app", "there is no application"},
      {root() / "Broken.app", "Info.plist"},
      {makeBundle("NoExecutable", {{"CFBundleIdentifier", "com.example.NoExecutable"}}), "CFBundleExecutable"},
      {makeBundle("EscapingExecutable", {{"CFBundleExecutable", "../../../bin/sh"}}), "CFBundleExecutable"},
      {makeBundle("MissingExecutable", {{"CFBundleExecutable", "Main"}}), "No such file"},
      {notExecutable, "Permission denied"},
      {root() / "missing.desktop", "there is no desktop entry"},
      {entry("NoGroup", "Exec=" + program + "\n"), "[Desktop Entry]"},
      {entry("Link", "[Desktop Entry]\nType=Link\nURL=https://example.com\n"), "type Link"},
      {entry("NoExec", "[Desktop Entry]\nType=Application\n"), "no Exec"},
      {entry("OnlyFieldCodes", "[Desktop Entry]\nExec=%U\n"), "names no program"},
      {entry("Unterminated", "[Desktop Entry]\nExec=\"" + program + "\n"), "unterminated quote"},
      {entry("NotInPath", "[Desktop Entry]\nExec=harborlift-no-such-program\n"), "not in PATH"},
      {entry("BadPath", "[Desktop Entry]\nExec=" + program + "\nPath=" + (root() / "gone").string() + "\n"),
       "No such file"},
      {root() / "notes.txt", "neither"},
  };
  // Kept until the end, so the later opens give any stray second call time to arrive before the
  // counts are checked.
  std::vector<std::shared_ptr<Completion>> completions;
  for (const auto& [application, reason] : cases) {
    const auto& completion = completions.emplace_back(open(application));
    // Locked because a wrong second call could still write.
    std::lock_guard lock(completion->mutex);
    ASSERT_TRUE(completion->error) << application;
    EXPECT_FALSE(completion->onCallerThread);
    EXPECT_NE(completion->error->find(application.string()), std::string::npos) << *completion->error;
    EXPECT_NE(completion->error->find(reason), std::string::npos) << *completion->error;
  }
  for (const auto& completion : completions) EXPECT_EQ(completion->callCount(), 1);
  // Only NoGroup and BadPath name the recorder, and neither may run it.
  EXPECT_FALSE(std::filesystem::exists(report_)) << "a failed open ran the program";
}

}  // namespace
}  // namespace riro::platform
