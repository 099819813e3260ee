// End-to-end tests of the extension's host: the installed bundle run as separate processes, and
// the file-manager actions run as their file managers would run them.
#include <signal.h>

#include <chrono>
#include <fstream>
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
  for (int i = 0; i < 200; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

class InstalledBundleTest : public riro::testing::IsolatedEnvironmentTest {
 protected:
  static void SetUpTestSuite() {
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
  static std::string host() {
    return (app() / "Contents/PlugIns/HarborliftFinderSync.appex/Contents/bin/harborlift-finder-sync").string();
  }

  std::filesystem::path folder(const std::string& name) {
    const auto path = root() / "files" / name;
    std::filesystem::create_directories(path);
    return path;
  }

  std::filesystem::path container() const { return containersRoot() / "group.com.quillbeam.Harborlift"; }

  // Stops the main application the extension opened, if it is running.
  void stopApp() {
    const std::string pid = readFile(container() / ".harborlift-app.lock");
    if (!pid.empty()) ::kill(std::stoi(pid), SIGTERM);
  }

  static riro::testing::TemporaryDirectory* prefix_;
};

riro::testing::TemporaryDirectory* InstalledBundleTest::prefix_ = nullptr;

TEST_F(InstalledBundleTest, BundleIsLaidOutWithTheExtensionInside) {
  for (const char* part :
       {"Contents/Info.plist", "Contents/bin/Harborlift", "Contents/bin/harborlift", "Contents/Resources",
        "Contents/PlugIns/HarborliftFinderSync.appex/Contents/Info.plist",
        "Contents/PlugIns/HarborliftFinderSync.appex/Contents/bin/harborlift-finder-sync",
        "Contents/PlugIns/HarborliftFinderSync.appex/Contents/Resources/Harborlift-NSStatusBarIcon.png"}) {
    EXPECT_TRUE(std::filesystem::exists(app() / part)) << part;
  }
}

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

  const ProcessResult none =
      runProcess({host(), "menu", "--kind", "toolbar", "--targeted", docs.string()});
  EXPECT_EQ(none.exitStatus, 1);
  EXPECT_EQ(none.out, "");
}

TEST_F(InstalledBundleTest, SendHandsOverOpensTheAppAndTheAppAdmitsTheFolders) {
  const auto docs = folder("Docs");
  const auto photos = folder("Fotos M\xC3\xA1laga");
  const ProcessResult sent = runProcess(
      {host(), "send", "--kind", "items", "--selected", docs.string(), photos.string()});
  EXPECT_EQ(sent.exitStatus, 0) << sent.err;

  // The extension opened Harborlift.app, whose executable runs `harborlift app`: it drains the
  // inbox and adds both folders to its catalogue.
  const auto catalog = root() / "home" / ".local/share/harborlift/catalog.txt";
  EXPECT_TRUE(eventually([&] {
    const std::string text = readFile(catalog);
    return text.find(docs.string() + "\n") != std::string::npos &&
           text.find(photos.string() + "\n") != std::string::npos;
  })) << readFile(catalog);
  stopApp();
}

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
  EXPECT_NE(monitored.out.find("/\n"), std::string::npos) << monitored.out;
}

// The actions run the program from the build tree, outside any bundle: the hand-off stands,
// and opening the main application fails (it is not installed for this user), which is logged.
class FileManagerActionsTest : public riro::testing::IsolatedEnvironmentTest {
 protected:
  FileManagerActionsTest() {
    const ProcessResult installed =
        runProcess({HOST_PROGRAM, "install-integration", "--prefix", (root() / "home").string()});
    EXPECT_EQ(installed.exitStatus, 0) << installed.err;
  }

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

  std::string withFolders(std::string command, const std::string& quotedFolders) {
    const auto at = command.find("%F");
    EXPECT_NE(at, std::string::npos) << command;
    return command.replace(at, 2, quotedFolders);
  }

  ScopedEnvironmentVariable identifier_{"HARBORLIFT_BUNDLE_IDENTIFIER", "com.quillbeam.Harborlift.FinderSync"};
  std::filesystem::path files_ = root() / "My Files";
  std::filesystem::path docs_ = files_ / "Docs";
  std::filesystem::path odd_ = files_ / "it's \"odd\" $HOME";
  std::vector<std::string> expected_{docs_.string(), odd_.string()};

  void SetUp() override {
    std::filesystem::create_directories(docs_);
    std::filesystem::create_directories(odd_);
    std::sort(expected_.begin(), expected_.end());
  }
};

// Desktop entries quote arguments with double quotes and backslash escapes.
std::string desktopQuoted(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

TEST_F(FileManagerActionsTest, DolphinServiceMenu) {
  const auto file = root() / "home/.local/share/kio/servicemenus/harborlift-send.desktop";
  EXPECT_EQ(entryValue(file, "MimeType"), "inode/directory;");
  const std::string exec = entryValue(file, "Exec");
  EXPECT_EQ(runAndDrain(withFolders(exec, desktopQuoted(docs_.string()) + " " + desktopQuoted(odd_.string()))),
            expected_);
}

TEST_F(FileManagerActionsTest, NemoAction) {
  const auto file = root() / "home/.local/share/nemo/actions/harborlift-send.nemo_action";
  EXPECT_EQ(entryValue(file, "Extensions"), "dir;");
  const std::string exec = entryValue(file, "Exec");
  EXPECT_EQ(runAndDrain(withFolders(exec, shellQuoted(docs_.string()) + " " + shellQuoted(odd_.string()))),
            expected_);
}

TEST_F(FileManagerActionsTest, ThunarCustomAction) {
  const std::string xml = readFile(root() / "home/.config/Thunar/uca.xml");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(xml, match, std::regex("<command>([^<]*)</command>"))) << xml;
  std::string command = match[1];
  for (const auto& [entity, text] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
    for (auto at = command.find(entity); at != std::string::npos; at = command.find(entity)) {
      command.replace(at, std::string(entity).size(), text);
    }
  }
  EXPECT_NE(xml.find("<directories/>"), std::string::npos);
  EXPECT_EQ(runAndDrain(withFolders(command, shellQuoted(docs_.string()) + " " + shellQuoted(odd_.string()))),
            expected_);
}

TEST_F(FileManagerActionsTest, NautilusScriptForSelectionAndBackground) {
  const auto script = root() / "home/.local/share/nautilus/scripts/Send to Harborlift";
  // Nautilus runs the script in the folder on show with the selected names as arguments.
  EXPECT_EQ(runAndDrain("cd " + shellQuoted(files_.string()) + " && " + shellQuoted(script.string()) +
                        " Docs " + shellQuoted(odd_.filename().string())),
            expected_);
  // With nothing selected, the background menu sends the folder on show.
  EXPECT_EQ(runAndDrain("cd " + shellQuoted(docs_.string()) + " && " + shellQuoted(script.string())),
            std::vector<std::string>{docs_.string()});
}

TEST_F(FileManagerActionsTest, ReinstallingReplacesOurThunarActionAndKeepsTheUsers) {
  const auto uca = root() / "home/.config/Thunar/uca.xml";
  std::string xml = readFile(uca);
  xml.insert(xml.find("</actions>"), "<action><name>Mine</name><unique-id>user.1</unique-id></action>\n");
  riro::testing::writeFile(uca, xml);
  ASSERT_EQ(runProcess({HOST_PROGRAM, "install-integration", "--prefix", (root() / "home").string()}).exitStatus, 0);
  const std::string merged = readFile(uca);
  EXPECT_NE(merged.find("<unique-id>user.1</unique-id>"), std::string::npos);
  const auto first = merged.find("com.quillbeam.Harborlift.send");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(merged.find("com.quillbeam.Harborlift.send", first + 1), std::string::npos);
}

}  // namespace
}  // namespace harborlift
