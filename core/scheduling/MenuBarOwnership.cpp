/*
 * Decides from the stored settings which process installs the status-bar icon. Both owner checks
 * combine the same two reads, the icon flag and whether the mode differs from On-Demand, with the
 * mode test negated in one, so at most one of them is true for a given store.
 */
#include "core/scheduling/MenuBarOwnership.hpp"

#include "core/scheduling/SchedulerPreferenceKeys.hpp"

namespace riro::MenuBarOwnership {

namespace Keys = SchedulerPreferenceKeys;

bool isMenuBarEnabled(const platform::UserDefaults& defaults) {
  const auto stored = defaults.objectForKey(Keys::menuBarIconEnabled);
  // getIf yields null for any stored value that is not a boolean, so a number or a text falls back
  // to the default.
  const bool* flag = stored ? stored->getIf<bool>() : nullptr;
  return flag != nullptr ? *flag : Keys::menuBarIconEnabledDefault;
}

std::string schedulerMode(const platform::UserDefaults& defaults) {
  return defaults.stringForKey(Keys::mode).value_or(std::string(Keys::onDemandMode));
}

bool isAutomaticSchedulerActive(const platform::UserDefaults& defaults) {
  return schedulerMode(defaults) != Keys::onDemandMode;
}

bool shouldHelperOwnIcon(const platform::UserDefaults& defaults) {
  return isMenuBarEnabled(defaults) && isAutomaticSchedulerActive(defaults);
}

bool shouldMainInstallIcon(const platform::UserDefaults& defaults) {
  return isMenuBarEnabled(defaults) && !isAutomaticSchedulerActive(defaults);
}

}  // namespace riro::MenuBarOwnership
