// End-to-end tests of `harborlift launch-agent`, run as separate processes.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/PropertyList.hpp"
#include "testing/Subprocess.hpp"
#include "testing/TestEnvironment.hpp"

namespace harborlift {
namespace {

using riro::platform::PropertyList;
using riro::testing::ProcessResult;

// Puts the program and "launch-agent" in front, so each test lists only the subcommand and its
// arguments.
ProcessResult harborlift(std::vector<std::string> args) {
  args.insert(args.begin(), {HARBORLIFT_PROGRAM, "launch-agent"});
  return riro::testing::runProcess(args);
}

// Every test gets a fresh root(), and the fixture's $HOME points inside it, so default paths never
// reach the real home folder.
class LaunchAgentCommandsTest : public riro::testing::IsolatedEnvironmentTest {
 protected:
  std::filesystem::path home_ = root() / "home";  // $HOME of the fixture
  // The directory runWrite chooses when neither --dir nor --home is given.
  std::filesystem::path agents_ = home_ / "Library" / "LaunchAgents";
  // The file is named after the bundle identifier plus ".backup.plist".
  std::filesystem::path agent_ = agents_ / "com.quillbeam.Harborlift.backup.plist";
};

TEST_F(LaunchAgentCommandsTest, WriteReadAndRemoveAnAgentUnderHome) {
  // No --dir or --home is given, so the file must land under the fixture's home. --interval 0
  // checks that a zero interval is still written.
  const ProcessResult written =
      harborlift({"write", "--bundle-id", "com.quillbeam.Harborlift", "--run-at-load", "--interval", "0",
                  "--calendar", "Hour=3", "--calendar", "Weekday=0", "--", "/opt/bin/harborlift",
                  "backup", "--all"});
  ASSERT_EQ(written.exitStatus, 0) << written.err;
  EXPECT_EQ(written.out, agent_.string() + "\n");
  struct stat status {};
  ASSERT_EQ(::stat(agent_.c_str(), &status), 0);
  // Masking with 0777 drops the file-type and special bits, leaving only the permission bits.
  EXPECT_EQ(status.st_mode & 0777, 0644u);

  const ProcessResult json = harborlift({"read", agent_.string(), "--json"});
  ASSERT_EQ(json.exitStatus, 0) << json.err;
  const std::string logs = home_.string() + "/Library/Logs/com.quillbeam.Harborlift-backup";
  // nlohmann::json objects compare by key set, not order. Label is the bundle identifier plus
  // ".backup", and both calendar keys appear under StartCalendarInterval.
  EXPECT_EQ(nlohmann::json::parse(json.out),
            (nlohmann::json{{"Label", "com.quillbeam.Harborlift.backup"},
                            {"ProgramArguments", {"/opt/bin/harborlift", "backup", "--all"}},
                            {"StandardOutPath", logs + ".log"},
                            {"StandardErrorPath", logs + ".err"},
                            {"RunAtLoad", true},
                            {"StartInterval", 0},
                            {"StartCalendarInterval", {{"Hour", 3}, {"Weekday", 0}}}}));

  const ProcessResult text = harborlift({"read", agent_.string()});
  EXPECT_EQ(text.exitStatus, 0) << text.err;
  // The text form checked by substring: nested items are indented two spaces under their key.
  EXPECT_NE(text.out.find("ProgramArguments:\n  - /opt/bin/harborlift\n  - backup\n"), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("StartCalendarInterval:\n  Hour: 3\n"), std::string::npos) << text.out;

  const ProcessResult removed = harborlift({"remove", "--bundle-id", "com.quillbeam.Harborlift"});
  EXPECT_EQ(removed.exitStatus, 0);
  EXPECT_EQ(removed.out, "removed\n");
  // The second remove finds no file, so it prints "absent" with status 1 instead of failing.
  const ProcessResult absent = harborlift({"remove", "--bundle-id", "com.quillbeam.Harborlift"});
  EXPECT_EQ(absent.exitStatus, 1);
  EXPECT_EQ(absent.out, "absent\n");
}

TEST_F(LaunchAgentCommandsTest, DirectoryAndHomeCanBeChosen) {
  const auto dir = root() / "elsewhere" / "agents";
  const ProcessResult written = harborlift({"write", "--bundle-id", "b", "--dir", dir.string(), "--home",
                                            "/Users/u", "--", "/bin/x"});
  ASSERT_EQ(written.exitStatus, 0) << written.err;
  // Read straight from disk with PropertyList, independent of the command's own read path.
  const auto agent = PropertyList::readFile(dir / "b.backup.plist");
  EXPECT_EQ(*agent.find("StandardOutPath"), PropertyList("/Users/u/Library/Logs/b-backup.log"));
  // Options left out produce no key at all, not a zero or empty value.
  EXPECT_EQ(agent.find("StartInterval"), nullptr);
  EXPECT_EQ(agent.find("StartCalendarInterval"), nullptr);
  EXPECT_EQ(harborlift({"remove", "--bundle-id", "b", "--dir", dir.string()}).out, "removed\n");
}

// Three kinds of failure: a missing file, a property list whose top level is an array rather than
// a dictionary, and text that is not a property list. Each must end with status 2, print nothing
// on standard output and give the reason.
TEST_F(LaunchAgentCommandsTest, ReadFailuresAreStatusTwoWithTheReason) {
  std::filesystem::create_directories(agents_);
  PropertyList(PropertyList::Array{"Label"}).writeFile(agents_ / "list.plist");
  riro::testing::writeFile(agents_ / "garbage.plist", "Label = x;");
  const std::pair<std::string, std::string> cases[] = {
      {(agents_ / "missing.plist").string(), "No such file or directory"},
      {(agents_ / "list.plist").string(), "list.plist: Invalid plist format or content."},
      {(agents_ / "garbage.plist").string(), "garbage.plist: line 1:"},
  };
  for (const auto& [file, reason] : cases) {
    const ProcessResult result = harborlift({"read", file});
    EXPECT_EQ(result.exitStatus, 2) << file;
    EXPECT_TRUE(result.out.empty()) << result.out;
    EXPECT_NE(result.err.find(reason), std::string::npos) << result.err;
  }
}

TEST_F(LaunchAgentCommandsTest, BadInputIsNamedAndWritesNothing) {
  // Each case is refused before anything is written. "../b" is refused with the file name quoted,
  // and "program is required" comes from the argument parser.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"write", "--bundle-id", "b", "--calendar", "hour=3", "--", "/bin/x"}, "unknown key \"hour\""},
      {{"write", "--bundle-id", "b", "--calendar", "Minute=60", "--", "/bin/x"}, "Minute must be 0 to 59"},
      {{"write", "--bundle-id", "b", "--calendar", "Day=x", "--", "/bin/x"}, "\"x\" is not a whole number"},
      {{"write", "--bundle-id", "b", "--interval", "-1", "--", "/bin/x"}, "--interval: \"-1\" is not from 0"},
      {{"write", "--bundle-id", "../b", "--", "/bin/x"}, "\"../b.backup.plist\""},
      {{"write", "--bundle-id", "", "--", "/bin/x"}, "--bundle-id must not be empty"},
      {{"write", "--bundle-id", "b"}, "program is required"},
      {{"remove", "--bundle-id", "../b"}, "\"../b.backup.plist\""},
  };
  for (const auto& [args, message] : cases) {
    const ProcessResult result = harborlift(args);
    EXPECT_EQ(result.exitStatus, 2) << message;
    // Messages are searched in both streams together, since this check does not fix which one
    // carries them.
    EXPECT_NE((result.err + result.out).find(message), std::string::npos) << result.err;
  }
  // No case may even create the agents directory, though a successful write would.
  EXPECT_FALSE(std::filesystem::exists(agents_));
}

TEST_F(LaunchAgentCommandsTest, EverySubcommandHasHelp) {
  // Every subcommand must answer --help with status 0 and a usage text.
  for (const std::string command : {"write", "read", "remove"}) {
    const ProcessResult help = harborlift({command, "--help"});
    EXPECT_EQ(help.exitStatus, 0) << command;
    EXPECT_NE(help.out.find("Usage"), std::string::npos) << command;
  }
  // With no subcommand, `require_subcommand(1)` makes the parse fail with status 2.
  EXPECT_EQ(harborlift({}).exitStatus, 2) << "a subcommand is required";
}

}  // namespace
}  // namespace harborlift
