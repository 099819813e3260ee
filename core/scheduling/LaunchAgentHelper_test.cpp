/*
 * Tests the launch-agent file helpers in a temporary directory. It covers which keys the builder
 * writes, the error's equality and hashing, and a write-read round trip, checked with xmllint when
 * it is installed. It also covers the three read failures, how install picks and rejects file
 * names, and that uninstall treats a missing file as an error.
 */
#include "core/scheduling/LaunchAgentHelper.hpp"

#include <cstdlib>
#include <unordered_set>

#include <gtest/gtest.h>

#include "core/scheduling/LaunchAgentPlist.hpp"
#include "testing/TestEnvironment.hpp"

namespace riro {
namespace {

using platform::PropertyList;
using riro::testing::TemporaryDirectory;
using riro::testing::writeFile;
using Dictionary = PropertyList::Dictionary;
using Array = PropertyList::Array;

// Collects keys in the dictionary's own iteration order, which the key-order check below relies
// on.
std::vector<std::string> keysOf(const Dictionary& dictionary) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : dictionary) keys.push_back(key);
  return keys;
}

TEST(LaunchAgentHelperTest, BuildsOnlyTheKeysItIsGiven) {
  const auto bare = LaunchAgentHelper::plistDictionary("com.quillbeam.Harborlift", std::nullopt,
                                                       std::nullopt, false, {"/bin/tool", "--run"});
  // With no interval and no calendar, only the three required keys appear.
  EXPECT_EQ(bare, (Dictionary{{"Label", "com.quillbeam.Harborlift"},
                              {"ProgramArguments", Array{"/bin/tool", "--run"}},
                              {"RunAtLoad", false}}));

  // The calendar mixes a string and a nested array to show that it is passed through unchecked.
  const Dictionary calendar{{"Hour", 3}, {"Note", "any value passes"}, {"Nested", Array{true}}};
  const auto full = LaunchAgentHelper::plistDictionary("job", 0, calendar, true, {});
  // The expected keys are sorted, not in the order dictionary() inserts them (interval before
  // calendar), so this relies on Dictionary iterating by key.
  EXPECT_EQ(keysOf(full), (std::vector<std::string>{"Label", "ProgramArguments", "RunAtLoad",
                                                    "StartCalendarInterval", "StartInterval"}));
  EXPECT_EQ(full.at("StartInterval"), PropertyList(0)) << "an interval of 0 is still written";
  EXPECT_EQ(full.at("StartCalendarInterval"), PropertyList(calendar));
  EXPECT_EQ(full.at("ProgramArguments"), PropertyList(Array{}));
  EXPECT_EQ(full.at("RunAtLoad"), PropertyList(true));
}

TEST(LaunchAgentHelperTest, ErrorIsOneCaseWithAFixedDescription) {
  const auto error = LaunchAgentHelperError::invalidPlist();
  EXPECT_STREQ(error.what(), "Invalid plist format or content.");
  EXPECT_EQ(error, LaunchAgentHelperError(LaunchAgentHelperError::Case::invalidPlist));
  // Two equal errors hash alike, so the set keeps only one.
  const std::unordered_set<LaunchAgentHelperError> set{error, LaunchAgentHelperError::invalidPlist()};
  EXPECT_EQ(set.size(), 1u);
}

class LaunchAgentFilesTest : public ::testing::Test {
 protected:
  TemporaryDirectory dir_;
  // The last argument holds spaces, an ampersand and non-ASCII bytes, which the XML writer must
  // escape or carry intact.
  Dictionary agent_ = LaunchAgentHelper::plistDictionary(
      "com.quillbeam.Harborlift", 3600, Dictionary{{"Weekday", 1}, {"Hour", 2}}, true,
      {"/opt/Harborlift.app/Contents/bin/harborlift", "backup", "--folder",
       "/home/ana/Fotos & M\xC3\xA1laga"});
};

TEST_F(LaunchAgentFilesTest, WrittenFileIsWellFormedXMLAndReadsBack) {
  const auto file = dir_.path() / "agent.plist";
  LaunchAgentHelper::writePlist(agent_, file);
  EXPECT_EQ(LaunchAgentHelper::readPlist(file), agent_);

  // The round trip above runs even without xmllint; only the well-formedness check is skipped, and
  // --nonet stops xmllint fetching anything over the network.
  if (std::system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint not installed";
  const std::string check = "xmllint --noout --nonet '" + file.string() + "'";
  EXPECT_EQ(std::system(check.c_str()), 0) << riro::testing::readFile(file);
}

TEST_F(LaunchAgentFilesTest, ReadFailsWithTheReadParseOrFormatError) {
  const auto missing = dir_.path() / "missing.plist";
  try {
    LaunchAgentHelper::readPlist(missing);
    ADD_FAILURE();
  } catch (const std::filesystem::filesystem_error& error) {
    // A missing file surfaces as the filesystem error carrying the path, not as a parse error.
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(error.path1(), missing);
  }

  const auto list = dir_.path() / "list.plist";
  // This is a valid property list whose top level is an array, so reading fails on format rather
  // than on parsing.
  PropertyList(Array{"Label"}).writeFile(list);
  try {
    LaunchAgentHelper::readPlist(list);
    ADD_FAILURE();
  } catch (const LaunchAgentHelperError& error) {
    EXPECT_EQ(error, LaunchAgentHelperError::invalidPlist());
  }

  const auto garbage = dir_.path() / "garbage.plist";
  writeFile(garbage, "Label = backup;");
  EXPECT_THROW(LaunchAgentHelper::readPlist(garbage), platform::PropertyListError);
}

TEST_F(LaunchAgentFilesTest, InstallNamesTheFileByNameOrLabel) {
  struct Case {
    Dictionary plist;
    std::optional<std::string> filename;
    std::string expected;
  };
  // Worked cases: the fixture's label plus ".backup.plist"; a Label of 7 is not a string and falls
  // back; makePlist's label already ends in ".backup", so the suffix doubles it.
  const Case cases[] = {
      {agent_, std::nullopt, "com.quillbeam.Harborlift.backup.plist"},
      {agent_, "chosen.plist", "chosen.plist"},
      {Dictionary{{"RunAtLoad", true}}, std::nullopt, "com.rirovarudozadi.backup.plist"},
      {Dictionary{{"Label", 7}}, std::nullopt, "com.rirovarudozadi.backup.plist"},
      {LaunchAgentPlist::makePlist("com.quillbeam.Harborlift.mas", {"/bin/x"}, false, std::nullopt,
                                   std::nullopt, "/home/ana"),
       std::nullopt, "com.quillbeam.Harborlift.mas.backup.backup.plist"},
  };
  for (const Case& c : cases) {
    const auto file = LaunchAgentHelper::installPlist(c.plist, dir_.path(), c.filename);
    EXPECT_EQ(file, dir_.path() / c.expected);
    EXPECT_EQ(LaunchAgentHelper::readPlist(file), c.plist) << c.expected;
  }

  const auto absent = dir_.path() / "absent";
  // Install writes into the directory but never creates it, so a missing directory fails at the
  // write.
  EXPECT_THROW(LaunchAgentHelper::installPlist(agent_, absent), std::system_error);
  EXPECT_FALSE(std::filesystem::exists(absent)) << "install never creates the directory";
}

TEST_F(LaunchAgentFilesTest, InstallRefusesNamesThatLeaveTheDirectory) {
  const auto inner = dir_.path() / "agents";
  std::filesystem::create_directory(inner);
  // Each name would leave inner or name no file at all: a path with "..", ".." itself, the empty
  // name, a label with slashes, and a label with an embedded NUL.
  const std::pair<Dictionary, std::optional<std::string>> cases[] = {
      {agent_, "../escaped.plist"},
      {agent_, ".."},
      {agent_, ""},
      {Dictionary{{"Label", "../../escaped"}}, std::nullopt},
      {Dictionary{{"Label", std::string("a\0b", 3)}}, std::nullopt},
  };
  for (const auto& [plist, filename] : cases) {
    EXPECT_THROW(LaunchAgentHelper::installPlist(plist, inner, filename), std::invalid_argument);
  }
  // Rejection happens before writing, so inner stays empty and nothing lands in its parent.
  EXPECT_TRUE(std::filesystem::is_empty(inner));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "escaped.plist"));
}

TEST_F(LaunchAgentFilesTest, UninstallRemovesAndAMissingFileIsAnError) {
  const auto file = LaunchAgentHelper::installPlist(agent_, dir_.path());
  LaunchAgentHelper::uninstallPlist(file);
  EXPECT_FALSE(std::filesystem::exists(file));
  try {
    // The second call finds no file; remove() alone would just return false, but uninstall turns
    // that into no_such_file_or_directory.
    LaunchAgentHelper::uninstallPlist(file);
    ADD_FAILURE();
  } catch (const std::filesystem::filesystem_error& error) {
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
  }
}

}  // namespace
}  // namespace riro
