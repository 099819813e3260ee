/*
 * Tests how userUnitDirectory and isUserUnitSearchDirectory read HOME and the XDG and HARBORLIFT
 * variables, and how SystemdUserManager runs a program through run(), reachable() and
 * unitProperties(). Every variable is set through a ScopedEnvironmentVariable that lives for one
 * test or one loop iteration, so each case sees only its own values. The fixture writes an
 * executable shell script into a temporary directory and hands its path to the constructor, so no
 * real user manager is needed. The script echoes its arguments and picks its exit status or
 * behaviour from the second argument.
 */
#include "platform/SystemdUserManager.hpp"

#include <gtest/gtest.h>

#include "testing/TestEnvironment.hpp"

namespace riro::platform {
namespace {

namespace fs = std::filesystem;
using riro::testing::ScopedEnvironmentVariable;
using riro::testing::TemporaryDirectory;

// The cases step down the precedence: HARBORLIFT_UNIT_DIR wins when set and not empty ("" falls
// through to "/cfg"), and a relative XDG_CONFIG_HOME such as "relative" is ignored in favour of
// HOME/.config.
TEST(SystemdUserManagerTest, UnitDirectoryFollowsTheEnvironment) {
  const ScopedEnvironmentVariable home("HOME", "/home/u");
  struct Case {
    std::optional<std::string> own;
    std::optional<std::string> config;
    fs::path expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "/home/u/.config/systemd/user"},
      {std::nullopt, "/cfg", "/cfg/systemd/user"},
      {std::nullopt, "relative", "/home/u/.config/systemd/user"},
      {"", "/cfg", "/cfg/systemd/user"},
      {"/units", "/cfg", "/units"},
  };
  for (const Case& c : cases) {
    // Declared inside the loop so both variables take each case's values for that iteration only,
    // while HOME from above stays fixed for all of them.
    const ScopedEnvironmentVariable own("HARBORLIFT_UNIT_DIR", c.own);
    const ScopedEnvironmentVariable config("XDG_CONFIG_HOME", c.config);
    // The expected path is streamed so that a failure names the case that broke.
    EXPECT_EQ(userUnitDirectory(), c.expected) << c.expected;
  }
}

// Units in a directory the user manager does not search are not found by `enable`.
TEST(SystemdUserManagerTest, TheManagersOwnSearchDirectoriesAreKnown) {
  // With XDG_CONFIG_HOME unset, the config entry of the search path comes from HOME.
  const ScopedEnvironmentVariable home("HOME", "/home/u");
  const ScopedEnvironmentVariable config("XDG_CONFIG_HOME", std::nullopt);
  const ScopedEnvironmentVariable data("XDG_DATA_HOME", "/data");
  const ScopedEnvironmentVariable runtime("XDG_RUNTIME_DIR", "/run/user/1000");
  // A trailing slash still matches, and a parent such as ".config/systemd" does not.
  // ".local/share/systemd/user" is false because XDG_DATA_HOME=/data replaces that default.
  const std::pair<fs::path, bool> cases[] = {
      {"/home/u/.config/systemd/user", true}, {"/home/u/.config/systemd/user/", true},
      {"/data/systemd/user", true},           {"/run/user/1000/systemd/user", true},
      {"/etc/systemd/user", true},            {"/home/u/.local/share/systemd/user", false},
      {"/tmp/units", false},                  {"/home/u/.config/systemd", false},
  };
  for (const auto& [directory, searched] : cases) EXPECT_EQ(isUserUnitSearchDirectory(directory), searched) << directory;
}

// A stand-in for systemctl that shows what it was given and answers on both streams.
class SystemctlScriptTest : public ::testing::Test {
 protected:
  // The script's $1 is always the "--user" that run() adds, so the caller's first argument is $2:
  // "fail" exits with 3, and "hang" uses exec so sleep takes over the very process that run()
  // started.
  SystemctlScriptTest() {
    testing::writeFile(script_, "#!/bin/sh\necho \"out: $*\"\necho \"err: $1\" >&2\n"
                                "case \"$2\" in fail) exit 3;; hang) exec sleep 30;; esac\n");
    // Without the execute bit the script could not be started, and run() would report 127 instead
    // of the script's output.
    fs::permissions(script_, fs::perms::owner_all);
  }
  TemporaryDirectory scratch_;
  // Initialised after scratch_, because members are built in declaration order and scratch_ is
  // declared first.
  fs::path script_ = scratch_.path() / "systemctl";
};

TEST_F(SystemctlScriptTest, RunPassesUserAndCapturesBothStreamsAndTheStatus) {
  const SystemdUserManager manager(script_.string());
  const auto shown = manager.run({"show", "a b"});
  EXPECT_EQ(shown.exitStatus, 0);
  EXPECT_EQ(shown.out, "out: --user show a b\n");
  // Only "--user" reaches stderr, which shows that run() passes it ahead of the caller's
  // arguments.
  EXPECT_EQ(shown.err, "err: --user\n");
  EXPECT_EQ(manager.run({"fail"}).exitStatus, 3);
  EXPECT_TRUE(manager.reachable()) << "answers Version";

  // A limit of 300 ms against a 30-second sleep forces the time-out path.
  const auto hung = manager.run({"hang"}, std::chrono::milliseconds(300));
  EXPECT_EQ(hung.exitStatus, 124);
  EXPECT_NE(hung.err.find("did not answer in time"), std::string::npos) << hung.err;

  // No file exists at this path, so the program cannot be started at all.
  const SystemdUserManager missing((scratch_.path() / "absent").string());
  EXPECT_EQ(missing.run({"show"}).exitStatus, 127);
  EXPECT_FALSE(missing.reachable());
}

TEST_F(SystemctlScriptTest, UnitPropertiesAreTheKeyValueLines) {
  // The script is rewritten before a manager is built from it. Each KEY=VALUE line becomes one map
  // entry, and a value that contains spaces is kept whole.
  testing::writeFile(script_, "#!/bin/sh\nprintf 'ActiveState=active\\nNextElapseUSecRealtime=Sun 2026-12-13\\n'\n");
  const SystemdUserManager manager(script_.string());
  EXPECT_EQ(manager.unitProperties("x.timer", {"ActiveState", "NextElapseUSecRealtime"}),
            (std::map<std::string, std::string>{{"ActiveState", "active"},
                                                {"NextElapseUSecRealtime", "Sun 2026-12-13"}}));
}

}  // namespace
}  // namespace riro::platform
