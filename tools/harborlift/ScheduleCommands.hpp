// What the other commands need of `harborlift schedule`.
#pragma once

#include <string>
#include <string_view>

namespace harborlift {

// After a setting under "scheduler." of `domain` changed: re-arms that main identifier's
// installed timer (in the user's unit directory) for the new next backup, and says so on
// standard output. Nothing when no timer is installed or the key is not a scheduler key.
// Throws ToolError naming the key when the timer cannot be re-armed.
void rearmAfterSettingChange(const std::string& domain, std::string_view key);

}  // namespace harborlift
