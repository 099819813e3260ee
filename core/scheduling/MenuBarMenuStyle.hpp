// How much the status-bar menu shows: the full menu of an interactive session, or the short one
// of a process that only runs backups in the background.
#pragma once

#include <optional>
#include <string_view>

namespace riro {

// Background: scheduler, last and next backup lines only. Interactive: those plus up to five
// report rows and the entry that opens the reports.
enum class MenuBarMenuStyle { background, interactive };

// "background" or "interactive".
std::string_view toString(MenuBarMenuStyle style);

// Exact and case-sensitive; any other text is no style.
std::optional<MenuBarMenuStyle> menuBarMenuStyleFromString(std::string_view text);

}  // namespace riro
