// Which process puts the status-bar icon up: the status-bar helper while an automatic schedule
// is active, the main application otherwise, neither when the user turned the icon off. So
// exactly one of them installs it when it is enabled.
//
// Every function reads the store afresh (two calls made while it changes may disagree), never
// fails and never writes; callable from any thread.
#pragma once

#include <string>

#include "platform/UserDefaults.hpp"

namespace riro::MenuBarOwnership {

// The boolean under "settings.menuBarIconEnabled"; true when it is missing or holds anything
// but a boolean.
bool isMenuBarEnabled(const platform::UserDefaults& defaults);

// The text under "scheduler.mode" (as the string accessor reads it), "On-Demand" when missing.
std::string schedulerMode(const platform::UserDefaults& defaults);

// True exactly when schedulerMode() is not "On-Demand"; a mode without a rule counts as active.
bool isAutomaticSchedulerActive(const platform::UserDefaults& defaults);

// isMenuBarEnabled() and isAutomaticSchedulerActive().
bool shouldHelperOwnIcon(const platform::UserDefaults& defaults);

// isMenuBarEnabled() and not isAutomaticSchedulerActive().
bool shouldMainInstallIcon(const platform::UserDefaults& defaults);

}  // namespace riro::MenuBarOwnership
