/*
 * Checks userDocumentsDirectory against a temporary home and configuration directory. Each case
 * rewrites or removes user-dirs.dirs and compares the result. The cases cover a missing file, a
 * comment line, other keys, repeated keys, home itself, a "$HOME" prefix of a longer name, and
 * relative and unquoted values.
 */
#include "platform/DocumentsDirectory.hpp"

#include <gtest/gtest.h>

#include "testing/TestEnvironment.hpp"

namespace riro::platform {
namespace {

using riro::testing::ScopedEnvironmentVariable;

TEST(DocumentsDirectoryTest, ReadsTheUserDirectoriesFileElseTakesDocumentsInHome) {
  riro::testing::TemporaryDirectory root;
  const auto home = root.path() / "home";
  const auto config = root.path() / "config";
  std::filesystem::create_directories(config);
  // Both variables are scoped, so they hold for every case below and end with the test.
  ScopedEnvironmentVariable homeVariable("HOME", home.string());
  ScopedEnvironmentVariable configVariable("XDG_CONFIG_HOME", config.string());

  struct Case {
    const char* file;  // nullptr: no user-dirs.dirs at all
    std::filesystem::path expected;
  };
  // Each case after the first is read from a fresh file. In the fourth, two lines are valid and
  // the later one, B, must win.
  const Case cases[] = {
      {nullptr, home / "Documents"},
      {"# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", home / "Dokumente"},
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"/data/docs\"\n", "/data/docs"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/A\"\nXDG_DOCUMENTS_DIR=\"$HOME/B\"\n", home / "B"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/\"\n", home / "Documents"},   // home itself: disabled
      {"XDG_DOCUMENTS_DIR=\"$HOMER/x\"\n", home / "Documents"},
      {"XDG_DOCUMENTS_DIR=\"relative\"\n", home / "Documents"},
      {"XDG_DOCUMENTS_DIR=$HOME/Unquoted\n", home / "Documents"},
  };
  for (const Case& c : cases) {
    // Without this, a file left by the previous case would leak into a case that expects no file.
    std::filesystem::remove(config / "user-dirs.dirs");
    if (c.file != nullptr) riro::testing::writeFile(config / "user-dirs.dirs", c.file);
    EXPECT_EQ(userDocumentsDirectory(), c.expected) << (c.file ? c.file : "(no file)");
  }
}

}  // namespace
}  // namespace riro::platform
