// End-to-end tests of the extension's host: the installed bundle run as separate processes, and
// the file-manager actions run as their file managers would run them.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/handoff/FinderBackupInbox.hpp"
#include "testing/Subprocess.hpp"
#include "testing/TestEnvironment.hpp"

namespace harborlift {
namespace {

using namespace std::chrono_literals;
using riro::testing::ProcessResult;
using riro::testing::readFile;
using riro::testing::runProcess;
using riro::testing::ScopedEnvironmentVariable;
namespace Inbox = riro::FinderBackupInbox;

// Waits for `done` to hold, polling; false when it still does not after a generous bound.
template <typename Predicate>
bool eventually(Predicate done) {
  // Polls up to 200 times with 50 ms sleeps, about ten seconds in all, then checks once more after
  // the loop, so a condition that became true during the last sleep still counts.
  for (int i = 0; i < 200; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

// Wraps the text in single quotes for /bin/sh, where nothing inside is special except the single
// quote itself. Each embedded quote becomes '\'' (close, escaped quote, reopen), so it's turns
// into 'it'\''s'.
std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Installs the build into one temporary prefix per suite by running cmake --install, so every test
// in the suite runs the same installed bundle as separate processes.
class InstalledBundleTest : public riro::testing::IsolatedEnvironmentTest {
 protected:
  static void SetUpTestSuite() {
    // Held through a static pointer so it outlives the individual tests; TearDownTestSuite deletes
    // it once the suite ends.
    prefix_ = new riro::testing::TemporaryDirectory();
    const ProcessResult installed = runProcess(
        {CMAKE_COMMAND, "--install", PROJECT_BINARY_DIR, "--prefix", prefix_->path().string()});
    ASSERT_EQ(installed.exitStatus, 0) << installed.out << installed.err;
  }
  static void TearDownTestSuite() {
    delete prefix_;
    prefix_ = nullptr;
  }

  static std::filesystem::path app() { return prefix_->path() / "Harborlift.app"; }
  // The extension's host executable inside the installed bundle, as Finder would launch it.
  static std::string host() {
    return (app() / "Contents/PlugIns/HarborliftFinderSync.appex/Contents/bin/harborlift-finder-sync").string();
  }

  // Creates the folder and any missing parents under root()/files and returns its path.
  std::filesystem::path folder(const std::string& name) {
    const auto path = root() / "files" / name;
    std::filesystem::create_directories(path);
    return path;
  }


  // Stops the main application the extension opened, if it is running.
  void stopApp(const std::string& group = "group.com.quillbeam.Harborlift") {
    // The lock file in the group container holds the running application's pid. An empty read
    // sends no signal. Otherwise SIGTERM stops the app so it does not outlive the test.
    const std::string pid = readFile(containersRoot() / group / ".harborlift-app.lock");
    if (!pid.empty()) ::kill(std::stoi(pid), SIGTERM);
  }

  static riro::testing::TemporaryDirectory* prefix_;
};

riro::testing::TemporaryDirectory* InstalledBundleTest::prefix_ = nullptr;

// Each path is checked on its own so a failure names the missing part.
TEST_F(InstalledBundleTest, BundleIsLaidOutWithTheExtensionInside) {
  for (const char* part :
       {"Contents/Info.plist", "Contents/bin/Harborlift", "Contents/bin/harborlift", "Contents/Resources",
        "Contents/PlugIns/HarborliftFinderSync.appex/Contents/Info.plist",
        "Contents/PlugIns/HarborliftFinderSync.appex/Contents/bin/harborlift-finder-sync",
        "Contents/PlugIns/HarborliftFinderSync.appex/Contents/Resources/Harborlift-NSStatusBarIcon.png"}) {
    EXPECT_TRUE(std::filesystem::exists(app() / part)) << part;
  }
}

// The selection mixes a folder and a plain file: the JSON must list only the folder, with the
// bundled 16×16 non-template icon.
TEST_F(InstalledBundleTest, MenuShowsTheFoldersAndTheBundledIcon) {
  const auto docs = folder("Docs");
  riro::testing::writeFile(root() / "files" / "notes.txt", "x");
  const ProcessResult menu = runProcess({host(), "menu", "--kind", "items", "--selected", docs.string(),
                                         (root() / "files" / "notes.txt").string(), "--json"});
  ASSERT_EQ(menu.exitStatus, 0) << menu.err;
  EXPECT_EQ(nlohmann::json::parse(menu.out),
            (nlohmann::json{{"title", "Send to Harborlift"},
                            {"folders", {docs.string()}},
                            {"icon", {{"width", 16}, {"height", 16}, {"template", false}}}}));

  // A toolbar menu built for a target alone yields no menu: runMenu then returns without printing,
  // so the exit status is 1 and stdout is empty.
  const ProcessResult none =
      runProcess({host(), "menu", "--kind", "toolbar", "--targeted", docs.string()});
  EXPECT_EQ(none.exitStatus, 1);
  EXPECT_EQ(none.out, "");
}

TEST_F(InstalledBundleTest, SendHandsOverOpensTheAppAndTheAppAdmitsTheFolders) {
  const auto docs = folder("Docs");
  // A UTF-8 folder name (two bytes for the accented letter) checks that non-ASCII paths survive
  // the hand-off and the catalogue.
  const auto photos = folder("Fotos M\xC3\xA1laga");
  const ProcessResult sent = runProcess(
      {host(), "send", "--kind", "items", "--selected", docs.string(), photos.string()});
  EXPECT_EQ(sent.exitStatus, 0) << sent.err;

  // The extension opened Harborlift.app, whose executable runs `harborlift app`: it drains the
  // inbox and adds both folders to its catalogue.
  const auto catalog = root() / "home" / ".local/share/harborlift/catalog.txt";
  // Each path is matched with its trailing newline, so a path that is only a prefix of another
  // catalogue line does not count.
  EXPECT_TRUE(eventually([&] {
    const std::string text = readFile(catalog);
    return text.find(docs.string() + "\n") != std::string::npos &&
           text.find(photos.string() + "\n") != std::string::npos;
  })) << readFile(catalog);
  // The application was launched by the extension, so the test must stop it.
  stopApp();
}

// Replaces every `from` in `file` by `to`.
void rewrite(const std::filesystem::path& file, const std::string& from, const std::string& to) {
  std::string text = readFile(file);
  // Requires at least one match, so a change in the plist layout fails here instead of silently
  // leaving the copy as a release build.
  ASSERT_NE(text.find(from), std::string::npos) << file;
  // Searching resumes after the inserted text, so a `to` that contains `from` is not rewritten
  // again.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  riro::testing::writeFile(file, text);
}

// A ".debug" build's extension writes into the debug group; the application it opens must
// drain that group's inbox, not the release one's.
TEST_F(InstalledBundleTest, DebugBuildHandsOverWithinItsOwnGroup) {
  // Copies the whole bundle and rewrites its three identifiers. The trailing "<" anchors each
  // match to the end of a plist string, so "com.quillbeam.Harborlift<" leaves
  // "com.quillbeam.Harborlift.FinderSync" alone.
  const auto debugApp = root() / "debug" / "Harborlift.app";
  std::filesystem::create_directories(debugApp.parent_path());
  std::filesystem::copy(app(), debugApp, std::filesystem::copy_options::recursive);
  const auto appex = debugApp / "Contents/PlugIns/HarborliftFinderSync.appex";
  rewrite(debugApp / "Contents/Info.plist", "com.quillbeam.Harborlift<", "com.quillbeam.Harborlift.debug<");
  rewrite(appex / "Contents/Info.plist", "com.quillbeam.Harborlift.FinderSync<",
          "com.quillbeam.Harborlift.debug.FinderSync<");
  rewrite(appex / "Contents/Info.plist", "group.com.quillbeam.Harborlift<",
          "group.com.quillbeam.Harborlift.debug<");

  const auto docs = folder("Docs");
  const ProcessResult sent =
      runProcess({(appex / "Contents/bin/harborlift-finder-sync").string(), "send", "--", docs.string()});
  EXPECT_EQ(sent.exitStatus, 0) << sent.err;
  const auto catalog = root() / "home" / ".local/share/harborlift/catalog.txt";
  // The catalogue must hold exactly this one line: nothing from another group may have been
  // admitted.
  EXPECT_TRUE(eventually([&] { return readFile(catalog) == docs.string() + "\n"; })) << readFile(catalog);
  // An empty debug inbox shows the debug application drained it.
  EXPECT_TRUE(Inbox::drainPaths(containersRoot() / "group.com.quillbeam.Harborlift.debug").empty());
  stopApp("group.com.quillbeam.Harborlift.debug");

  // Its commands serve its own settings: a schedule set through it is the debug build's alone.
  const std::string debugProgram = (debugApp / "Contents/bin/harborlift").string();
  ASSERT_EQ(runProcess({debugProgram, "defaults", "write", "scheduler.mode", "--string", "Daily"}).exitStatus, 0);
  EXPECT_EQ(runProcess({debugProgram, "schedule", "next"}).exitStatus, 0);
  // After a schedule is set, the menu reports the scheduler on with the mode written above.
  EXPECT_NE(runProcess({debugProgram, "menu"}).out.find("Scheduler: On (Daily)"), std::string::npos);
  // Exit status 1 from the release program shows the debug build's setting did not reach it.
  EXPECT_EQ(runProcess({(app() / "Contents/bin/harborlift").string(), "schedule", "next"}).exitStatus, 1)
      << "the release build's schedule is untouched";
}

// A selection of one plain file gives no folder to hand over. The host logs that to stderr and
// exits 1.
TEST_F(InstalledBundleTest, SendWithoutAFolderLogsAndFails) {
  riro::testing::writeFile(root() / "notes.txt", "x");
  const ProcessResult sent =
      runProcess({host(), "send", "--kind", "items", "--selected", (root() / "notes.txt").string()});
  EXPECT_EQ(sent.exitStatus, 1);
  EXPECT_EQ(sent.err, "[HarborliftFinderSync] Menu action had no folder\n");
}

TEST_F(InstalledBundleTest, MonitoredListsTheVolumes) {
  const ProcessResult monitored = runProcess({host(), "monitored"});
  ASSERT_EQ(monitored.exitStatus, 0) << monitored.err;
  // The root volume appears as its own line "/".
  EXPECT_NE(monitored.out.find("/\n"), std::string::npos) << monitored.out;
}

// What a desktop-entry reader (Dolphin, Nemo) makes of a key-file string value.
std::string keyFileString(const std::string& raw) {
  std::string value;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\' || i + 1 == raw.size()) {
      value += raw[i];
      continue;
    }
    const std::map<char, char> escapes = {{'s', ' '}, {'n', '\n'}, {'t', '\t'}, {'r', '\r'}};
    const char escaped = raw[++i];
    value += escapes.contains(escaped) ? escapes.at(escaped) : escaped;
  }
  return value;
}

std::string xmlText(std::string text) {
  // &amp; is decoded last, so "&amp;lt;" becomes the literal text "&lt;" and not "<".
  for (const auto& [entity, plain] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}}) {
    // The next search starts one past the replacement, which is a single character at that point.
    for (auto at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1)) {
      text.replace(at, std::string(entity).size(), plain);
    }
  }
  return text;
}

// An action's command with its field codes expanded: %F by the selection, %% by a percent sign.
std::string withFolders(const std::string& command, const std::string& quotedFolders) {
  std::string expanded;
  bool foundFiles = false;
  for (std::size_t i = 0; i < command.size(); ++i) {
    if (command[i] != '%' || i + 1 == command.size()) {
      expanded += command[i];
      continue;
    }
    const char code = command[++i];
    if (code == 'F') {
      expanded += quotedFolders;
      foundFiles = true;
    } else if (code == '%') {
      expanded += '%';
    } else {
      ADD_FAILURE() << "unexpected field code %" << code << " in " << command;
    }
  }
  // The command must actually take the selection; without %F the folders would never reach the
  // program.
  EXPECT_TRUE(foundFiles) << command;
  return expanded;
}

// Desktop entries quote arguments with double quotes and backslash escapes.
std::string desktopQuoted(const std::string& text) {
  // Puts a backslash before ", `, $ and \, so a"b becomes "a\"b" within double quotes.
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// The actions run the program outside any bundle: the hand-off stands, and opening the main
// application fails (it is not installed for this user), which is logged.
class FileManagerActionsTest : public riro::testing::IsolatedEnvironmentTest {
 protected:
  FileManagerActionsTest() { install(HOST_PROGRAM, home_); }

  static void install(const std::filesystem::path& program, const std::filesystem::path& home) {
    const ProcessResult installed =
        runProcess({program.string(), "install-integration", "--prefix", home.string()});
    EXPECT_EQ(installed.exitStatus, 0) << installed.err;
  }

  // Runs the command through /bin/sh -c, as the file managers do, then drains the release group's
  // inbox. The result is sorted so the comparison ignores hand-off order.
  std::vector<std::string> runAndDrain(const std::string& shellCommand) {
    const ProcessResult ran = runProcess({"/bin/sh", "-c", shellCommand});
    EXPECT_EQ(ran.exitStatus, 0) << shellCommand << "\n" << ran.err;
    auto drained = Inbox::drainPaths(containersRoot() / "group.com.quillbeam.Harborlift");
    std::sort(drained.begin(), drained.end());
    return drained;
  }

  // The value of `key=` in a desktop-entry-like file.
  std::string entryValue(const std::filesystem::path& file, const std::string& key) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
    }
    ADD_FAILURE() << "no " << key << " in " << file;
    return {};
  }

  // The shell command each file manager runs for the selection `folders` (absolute paths),
  // read from the actions installed below `home`.
  std::vector<std::pair<std::string, std::string>> commandsFor(const std::filesystem::path& home,
                                                                 const std::vector<std::string>& folders) {
    std::string desktopFolders;
    std::string shellFolders;
    for (const auto& folder : folders) {
      desktopFolders += " " + desktopQuoted(folder);
      shellFolders += " " + shellQuoted(folder);
    }
    std::smatch match;
    const std::string uca = readFile(home / ".config/Thunar/uca.xml");
    EXPECT_TRUE(std::regex_search(uca, match, std::regex("<command>([^<]*)</command>"))) << uca;
    return {
        {"Dolphin", withFolders(keyFileString(entryValue(
                                    home / ".local/share/kio/servicemenus/harborlift-send.desktop", "Exec")),
                                desktopFolders)},
        {"Nemo", withFolders(keyFileString(entryValue(
                                 home / ".local/share/nemo/actions/harborlift-send.nemo_action", "Exec")),
                             shellFolders)},
        {"Thunar", withFolders(xmlText(match[1]), shellFolders)},
    };
  }

  // Set for the lifetime of each test and inherited by every child process. It is the release
  // extension's identifier, matching the release group that runAndDrain drains.
  ScopedEnvironmentVariable identifier_{"HARBORLIFT_BUNDLE_IDENTIFIER", "com.quillbeam.Harborlift.FinderSync"};
  std::filesystem::path home_ = root() / "home";
  std::filesystem::path files_ = root() / "My Files";
  std::filesystem::path docs_ = files_ / "Docs";
  // Holds a single quote, double quotes and a $ so that both quoting styles are exercised, and a
  // variable that must not expand.
  std::filesystem::path odd_ = files_ / "it's \"odd\" $HOME";
  // A folder named like an option checks that names after "--" are taken as paths.
  std::filesystem::path dashed_ = files_ / "--help";
  // Declared after the three paths, so they are already initialised when it copies them. SetUp
  // sorts it to match runAndDrain's sorted output.
  std::vector<std::string> expected_{docs_.string(), odd_.string(), dashed_.string()};

  void SetUp() override {
    for (const auto& folder : {docs_, odd_, dashed_}) std::filesystem::create_directories(folder);
    std::sort(expected_.begin(), expected_.end());
  }
};

TEST_F(FileManagerActionsTest, EachActionHandsOverTheSelectedFolders) {
  // Each format restricts its action to directories in its own way: a MIME type, an extension
  // list, or Thunar's <directories/> element.
  EXPECT_EQ(entryValue(home_ / ".local/share/kio/servicemenus/harborlift-send.desktop", "MimeType"),
            "inode/directory;");
  EXPECT_EQ(entryValue(home_ / ".local/share/nemo/actions/harborlift-send.nemo_action", "Extensions"), "dir;");
  EXPECT_NE(readFile(home_ / ".config/Thunar/uca.xml").find("<directories/>"), std::string::npos);
  for (const auto& [manager, command] : commandsFor(home_, expected_)) {
    EXPECT_EQ(runAndDrain(command), expected_) << manager;
  }
}

TEST_F(FileManagerActionsTest, NautilusScriptForSelectionAndBackground) {
  const auto script = home_ / ".local/share/nautilus/scripts/Send to Harborlift";
  // Nautilus runs the script in the folder on show with the selected names as arguments: names
  // that look like options are names all the same.
  for (const std::string name : {"--help", "-x", "--targeted=elsewhere", "--kind=toolbar"}) {
    std::filesystem::create_directories(files_ / name);
  }
  // "$0" and "$1" take the folder and the script as separate arguments, so their spaces need no
  // quoting inside the -c string. The script then runs from the folder on show, with bare names as
  // Nautilus passes them.
  const ProcessResult help =
      runProcess({"/bin/sh", "-c", "cd \"$0\" && \"$1\" --help -x --targeted=elsewhere --kind=toolbar Docs",
                  files_.string(), script.string()});
  EXPECT_EQ(help.exitStatus, 0) << help.err;
  // Empty stdout shows that --help and --kind=toolbar were not read as options.
  EXPECT_EQ(help.out, "") << "no help, no menu: the names are handed over";
  auto drained = Inbox::drainPaths(containersRoot() / "group.com.quillbeam.Harborlift");
  std::sort(drained.begin(), drained.end());
  std::vector<std::string> expected;
  for (const std::string name : {"--help", "--kind=toolbar", "--targeted=elsewhere", "-x", "Docs"}) {
    expected.push_back((files_ / name).string());
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(drained, expected);

  // Two relative names, one holding quotes and a $, resolve against the current directory.
  EXPECT_EQ(runAndDrain("cd " + shellQuoted(files_.string()) + " && " + shellQuoted(script.string()) +
                        " Docs " + shellQuoted(odd_.filename().string())),
            (std::vector<std::string>{docs_.string(), odd_.string()}));
  // With nothing selected, the background menu sends the folder on show.
  EXPECT_EQ(runAndDrain("cd " + shellQuoted(docs_.string()) + " && " + shellQuoted(script.string())),
            std::vector<std::string>{docs_.string()});
}

// A program path with what each format must escape: its quotes, its backslashes, "$" and
// backquotes for the shell, and "%" for the field codes ("%F" would expand to the selection).
TEST_F(FileManagerActionsTest, ProgramPathIsEscapedForEachFormat) {
  // Holds every character the three formats must escape: "%F" and "%%" for field codes, double
  // quotes and a backslash for desktop entries, and $, a backquote and a single quote for the
  // shell.
  const auto program = root() / "100%F \"sure\" $HOME `x` back\\slash 'q' %%" / "harborlift-finder-sync";
  std::filesystem::create_directories(program.parent_path());
  std::filesystem::copy_file(HOST_PROGRAM, program);
  // A home path with a space checks that the --prefix path itself reaches the files unharmed.
  const auto home = root() / "odd home";
  install(program, home);
  for (const auto& [manager, command] : commandsFor(home, expected_)) {
    EXPECT_EQ(runAndDrain(command), expected_) << manager << ": " << command;
  }
  const auto script = home / ".local/share/nautilus/scripts/Send to Harborlift";
  EXPECT_EQ(runAndDrain("cd " + shellQuoted(files_.string()) + " && " + shellQuoted(script.string()) + " Docs"),
            std::vector<std::string>{docs_.string()});
}

TEST_F(FileManagerActionsTest, ProgramPathWithALineBreakIsRefusedBeforeWritingAnything) {
  const auto program = root() / "two\nlines" / "harborlift-finder-sync";
  std::filesystem::create_directories(program.parent_path());
  std::filesystem::copy_file(HOST_PROGRAM, program);
  const auto home = root() / "other home";
  // The executable itself lives in the line-break path, so currentExecutablePath gives the refused
  // program path.
  const ProcessResult refused = runProcess({program.string(), "install-integration", "--prefix", home.string()});
  EXPECT_EQ(refused.exitStatus, 2);
  EXPECT_NE(refused.err.find("line break"), std::string::npos) << refused.err;
  // Not even the prefix directory may be created: the check comes before any write.
  EXPECT_FALSE(std::filesystem::exists(home));
}

TEST_F(FileManagerActionsTest, ReinstallingReplacesOurThunarActionAndKeepsTheUsers) {
  const auto uca = root() / "home/.config/Thunar/uca.xml";
  std::string xml = readFile(uca);
  // Adds a user action before </actions>, as a user's own Thunar configuration would have it.
  xml.insert(xml.find("</actions>"), "<action><name>Mine</name><unique-id>user.1</unique-id></action>\n");
  riro::testing::writeFile(uca, xml);
  ASSERT_EQ(runProcess({HOST_PROGRAM, "install-integration", "--prefix", (root() / "home").string()}).exitStatus, 0);
  const std::string merged = readFile(uca);
  EXPECT_NE(merged.find("<unique-id>user.1</unique-id>"), std::string::npos);
  const auto first = merged.find("com.quillbeam.Harborlift.send");
  ASSERT_NE(first, std::string::npos);
  // A second search past the first match must fail: reinstalling replaced our action instead of
  // adding another.
  EXPECT_EQ(merged.find("com.quillbeam.Harborlift.send", first + 1), std::string::npos);
}

}  // namespace
}  // namespace harborlift
