/*
 * Turns scheduler preferences and the backup reports into the menu's text lines. build reads the
 * scheduler mode and fills the last-backup and next-backup lines. Only for the interactive style
 * does it add up to five report rows and the open-reports flag. Overloads without a date and
 * calendar use the current ones, and reports are taken to be newest first, since the first one
 * supplies the last backup.
 */
#include "core/scheduling/MenuBarMenuModelBuilder.hpp"

#include <algorithm>

#include "core/reports/RestoreAccessReportFormatting.hpp"
#include "core/scheduling/MenuBarOwnership.hpp"
#include "core/scheduling/NextBackupDateProvider.hpp"
#include "core/scheduling/SchedulerPreferenceKeys.hpp"
#include "platform/DateFormatting.hpp"

namespace riro::MenuBarMenuModelBuilder {
namespace {

namespace Formatting = platform::DateFormatting;
using platform::Calendar;

constexpr std::string_view kEnDash = " \xE2\x80\x93 ";  // " – "
constexpr std::string_view kEmDash = "\xE2\x80\x94";     // "—"
// Rows shown at most; extra reports are dropped, not summarised.
constexpr std::size_t kMaxRows = 5;

}  // namespace

MenuBarMenuModel build(const platform::UserDefaults& defaults, std::span<const BackupReport> reports,
                       MenuBarMenuStyle style, Date now, const Calendar& calendar) {
  const std::string mode = MenuBarOwnership::schedulerMode(defaults);
  MenuBarMenuModel model;
  // Any mode other than on-demand is shown by its stored name, for example "Scheduler: On (Daily)"
  // when the mode string is "Daily".
  model.schedulerStatusLine = mode == SchedulerPreferenceKeys::onDemandMode ? "Scheduler: Off"
                                                                            : "Scheduler: On (" + mode + ")";
  model.lastBackupLine = lastBackupLine(reports, calendar);
  model.nextBackupLine = nextBackupLine(defaults, now, calendar);
  if (style == MenuBarMenuStyle::interactive) {
    // first(min(...)) keeps the span in range when there are fewer than five reports.
    for (const BackupReport& report : reports.first(std::min(reports.size(), kMaxRows))) {
      model.reportRows.push_back({shortTitle(report, now, calendar)});
    }
    // Stays false for the non-interactive style even when reports exist.
    model.showsOpenReports = !reports.empty();
  }
  return model;
}

MenuBarMenuModel build(const platform::UserDefaults& defaults, std::span<const BackupReport> reports,
                       MenuBarMenuStyle style) {
  return build(defaults, reports, style, Date::now(), Calendar::current());
}

std::string lastBackupLine(std::span<const BackupReport> reports, const Calendar& calendar) {
  if (reports.empty()) return "Last backup: Never";
  // Uses the first report, so this line shows the newest backup only when reports come newest
  // first.
  return "Last backup: " + Formatting::mediumDateShortTime(reports.front().createdAt, calendar);
}

std::string lastBackupLine(std::span<const BackupReport> reports) {
  return lastBackupLine(reports, Calendar::current());
}

std::string nextBackupLine(const platform::UserDefaults& defaults, Date now, const Calendar& calendar) {
  const auto next = NextBackupDateProvider::nextBackupDate(defaults, now, calendar);
  if (!next) return "Next backup: " + std::string(kEmDash);
  return "Next backup: " + Formatting::mediumDateShortTime(*next, calendar);
}

std::string nextBackupLine(const platform::UserDefaults& defaults) {
  // Leaves the date and calendar to NextBackupDateProvider's own overload instead of passing the
  // current ones.
  const auto next = NextBackupDateProvider::nextBackupDate(defaults);
  if (!next) return "Next backup: " + std::string(kEmDash);
  return "Next backup: " + Formatting::mediumDateShortTime(*next, Calendar::current());
}

std::string shortTitle(const BackupReport& report, Date now, const Calendar& calendar) {
  const std::string time = Formatting::shortDateShortTimeRelative(report.createdAt, now, calendar);
  const std::string lead = time + std::string(kEnDash);
  if (report.kind == ReportKind::deletion) return lead + "Deleted";
  if (report.kind == ReportKind::export_) return lead + "Exported";
  // A restore-access title is built from the bare time and returned whole, without the dash lead.
  if (auto title = RestoreAccessReportFormatting::menuBarTitle(report, time)) return *std::move(title);
  // Worked order of the checks below: 2 uploaded and 1 failed gives "2 uploaded, 1 failed" even
  // when unchanged files exist. 0 uploaded and 0 unchanged gives "Backup". 3 uploaded and 4
  // unchanged gives "3 uploaded, 4 unchanged". 5 uploaded alone gives "5 uploaded".
  const std::string uploaded = std::to_string(report.uploadedFileCount) + " uploaded";
  if (report.failedFileCount >= 1) {
    return lead + uploaded + ", " + std::to_string(report.failedFileCount) + " failed";
  }
  if (report.uploadedFileCount < 1 && report.unchangedFileCount < 1) return lead + "Backup";
  if (report.unchangedFileCount >= 1) {
    return lead + uploaded + ", " + std::to_string(report.unchangedFileCount) + " unchanged";
  }
  return lead + uploaded;
}

std::string shortTitle(const BackupReport& report) {
  return shortTitle(report, Date::now(), Calendar::current());
}

}  // namespace riro::MenuBarMenuModelBuilder
