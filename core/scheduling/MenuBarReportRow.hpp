// One report's row in the status-bar menu.
#pragma once

#include <string>

namespace riro {

struct MenuBarReportRow {
  std::string title;

  friend bool operator==(const MenuBarReportRow&, const MenuBarReportRow&) = default;
};

}  // namespace riro
