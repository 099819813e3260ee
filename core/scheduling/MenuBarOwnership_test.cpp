/*
 * Checks a table of stored icon flags and modes against the expected answers of both ownership
 * checks. Each case gets a fresh store and sets only the keys it has, so "missing" means the key
 * is truly absent. No case expects both checks to be true.
 */
#include "core/scheduling/MenuBarOwnership.hpp"

#include <gtest/gtest.h>

namespace riro {
namespace {

using platform::InMemoryUserDefaults;
using platform::PropertyList;

TEST(MenuBarOwnershipTest, ExactlyOneProcessOwnsAnEnabledIcon) {
  struct Case {
    std::optional<PropertyList> enabled;
    std::optional<PropertyList> mode;
    bool helper;
    bool main;
  };
  const std::optional<PropertyList> missing;
  const Case cases[] = {
      {PropertyList(false), missing, false, false},
      {PropertyList(false), PropertyList("Daily"), false, false},
      {PropertyList(true), missing, false, true},
      {PropertyList(true), PropertyList("On-Demand"), false, true},
      {PropertyList(true), PropertyList("Hourly"), true, false},
      {PropertyList(true), PropertyList("on-demand"), true, false},  // any other text is active
      {missing, missing, false, true},                               // enabled by default
      {missing, PropertyList("Custom"), true, false},
      // Only a boolean counts; anything else stored there means the default, enabled.
      {PropertyList("false"), PropertyList("Weekly"), true, false},
      {PropertyList(0), missing, false, true},
  };
  // Loops by index so a failing expectation reports which case it came from.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    InMemoryUserDefaults defaults;
    if (c.enabled) defaults.setObject("settings.menuBarIconEnabled", *c.enabled);
    if (c.mode) defaults.setObject("scheduler.mode", *c.mode);
    EXPECT_EQ(MenuBarOwnership::shouldHelperOwnIcon(defaults), c.helper) << "case " << i;
    EXPECT_EQ(MenuBarOwnership::shouldMainInstallIcon(defaults), c.main) << "case " << i;
  }
  // An empty store reads the mode as "On-Demand"; this is why a missing mode with the icon enabled
  // gives the icon to the main application above.
  InMemoryUserDefaults none;
  EXPECT_EQ(MenuBarOwnership::schedulerMode(none), "On-Demand");
}

}  // namespace
}  // namespace riro
