/*
 * Converts the menu style to and from its text name. toString maps every value other than
 * background to "interactive", and parsing accepts only the two exact names.
 */
#include "core/scheduling/MenuBarMenuStyle.hpp"

namespace riro {

std::string_view toString(MenuBarMenuStyle style) {
  return style == MenuBarMenuStyle::background ? "background" : "interactive";
}

std::optional<MenuBarMenuStyle> menuBarMenuStyleFromString(std::string_view text) {
  if (text == "background") return MenuBarMenuStyle::background;
  if (text == "interactive") return MenuBarMenuStyle::interactive;
  return std::nullopt;
}

}  // namespace riro
