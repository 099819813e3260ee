// The two builders with integer calendars and log paths.
#include "core/scheduling/LaunchAgentPlist.hpp"

#include <gtest/gtest.h>

#include "core/scheduling/LaunchAgentPlistHelper.hpp"

namespace riro {
namespace {

using platform::PropertyList;
using Dictionary = PropertyList::Dictionary;
using Array = PropertyList::Array;

// Without an interval or calendar there are five keys: Label, ProgramArguments, both log paths and
// RunAtLoad. The label gains ".backup", but the log names use the bare bundle identifier.
TEST(LaunchAgentPlistTest, MakePlistNamesEverythingAfterTheBundleIdentifier) {
  const auto plist = LaunchAgentPlist::makePlist("com.quillbeam.Harborlift", {"/bin/tool"}, true,
                                                 std::nullopt, std::nullopt, "/Users/u");
  EXPECT_EQ(plist,
            (Dictionary{{"Label", "com.quillbeam.Harborlift.backup"},
                        {"ProgramArguments", Array{"/bin/tool"}},
                        {"StandardOutPath", "/Users/u/Library/Logs/com.quillbeam.Harborlift-backup.log"},
                        {"StandardErrorPath", "/Users/u/Library/Logs/com.quillbeam.Harborlift-backup.err"},
                        {"RunAtLoad", true}}));

  // The home directory is joined as given; interval and calendar appear only when given.
  const auto full = LaunchAgentPlist::makePlist("b", {}, false, 0,
                                                std::map<std::string, std::int64_t>{{"Minute", -1}}, "/h/");
  // "/h/" followed by "/Library" keeps the double slash, since the home directory is not
  // normalised.
  EXPECT_EQ(full.at("StandardOutPath"), PropertyList("/h//Library/Logs/b-backup.log"));
  EXPECT_EQ(full.at("StartInterval"), PropertyList(0));
  // A negative minute passes unchanged, because the builder checks no calendar ranges.
  EXPECT_EQ(full.at("StartCalendarInterval"), PropertyList(Dictionary{{"Minute", -1}}));
  // Seven keys: the five required ones plus StartInterval and StartCalendarInterval.
  EXPECT_EQ(full.size(), 7u);
}

TEST(LaunchAgentPlistHelperTest, LogPathsKeepTheLiteralTildeAndFollowTheLabel) {
  const auto plist = LaunchAgentPlistHelper::plistDictionary(
      "com.quillbeam.Harborlift.nightly", 86400,
      std::map<std::string, std::int64_t>{{"Hour", 3}, {"Minute", 30}}, false, {"/bin/tool", "a b"});
  // Unlike makePlist, the label is used as given, and the log paths keep "~" instead of a home
  // directory.
  EXPECT_EQ(plist,
            (Dictionary{{"Label", "com.quillbeam.Harborlift.nightly"},
                        {"ProgramArguments", Array{"/bin/tool", "a b"}},
                        {"StandardOutPath", "~/Library/Logs/com.quillbeam.Harborlift.nightly-backup.log"},
                        {"StandardErrorPath", "~/Library/Logs/com.quillbeam.Harborlift.nightly-backup.err"},
                        {"RunAtLoad", false},
                        {"StartInterval", 86400},
                        {"StartCalendarInterval", Dictionary{{"Hour", 3}, {"Minute", 30}}}}));
  // Five keys: Label, ProgramArguments, the two log paths and RunAtLoad.
  EXPECT_EQ(LaunchAgentPlistHelper::plistDictionary("x", std::nullopt, std::nullopt, true, {}).size(), 5u);
}

}  // namespace
}  // namespace riro
