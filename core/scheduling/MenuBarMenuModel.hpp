// What the status-bar menu says, as a plain value the user-interface code turns into items.
#pragma once

#include <string>
#include <vector>

#include "core/scheduling/MenuBarReportRow.hpp"

namespace riro {

struct MenuBarMenuModel {
  std::string schedulerStatusLine;          // "Scheduler: Off", "Scheduler: On (Daily)"
  std::string lastBackupLine;               // "Last backup: Never", "Last backup: <date>"
  std::string nextBackupLine;               // "Next backup: —", "Next backup: <date>"
  std::vector<MenuBarReportRow> reportRows;  // at most five, newest first as given
  bool showsOpenReports = false;            // offer to open the reports

  friend bool operator==(const MenuBarMenuModel&, const MenuBarMenuModel&) = default;
};

}  // namespace riro
