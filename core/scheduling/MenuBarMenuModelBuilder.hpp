// The texts of the status-bar menu, from the scheduler's settings and the report history.
//
// Dates are written by platform/DateFormatting.hpp in the calendar's zone and locale: the last
// and next backup lines with medium date and short time ("May 1, 2026, 9:30 AM"), report rows
// with short date and short time, naming today, yesterday and tomorrow ("Today, 9:30 AM").
// Row titles join the time and the outcome with " – " (U+2013); no next backup reads
// "Next backup: —" (U+2014).
//
// Each operation has an overload taking "now" and the calendar; the others use the wall clock
// and Calendar::current(). Nothing fails or writes the store, the store is read afresh on every
// call, and every operation is callable from any thread.
#pragma once

#include <span>
#include <string>

#include "base/Date.hpp"
#include "core/reports/BackupReport.hpp"
#include "core/scheduling/MenuBarMenuModel.hpp"
#include "core/scheduling/MenuBarMenuStyle.hpp"
#include "platform/Calendar.hpp"
#include "platform/UserDefaults.hpp"

namespace riro::MenuBarMenuModelBuilder {

// The whole menu. schedulerStatusLine is "Scheduler: Off" for the mode "On-Demand" (or none
// stored), else "Scheduler: On (<mode as stored>)", whether or not the mode has a rule.
// Interactive: one row per report for the first five reports in the order given (not sorted or
// filtered), and showsOpenReports when there is any report. Background: no rows and no
// showsOpenReports.
MenuBarMenuModel build(const platform::UserDefaults& defaults, std::span<const BackupReport> reports,
                       MenuBarMenuStyle style, Date now, const platform::Calendar& calendar);
MenuBarMenuModel build(const platform::UserDefaults& defaults, std::span<const BackupReport> reports,
                       MenuBarMenuStyle style);

// "Last backup: Never" for no reports, else "Last backup: " and the createdAt of the first
// report, whatever its kind or outcome.
std::string lastBackupLine(std::span<const BackupReport> reports, const platform::Calendar& calendar);
std::string lastBackupLine(std::span<const BackupReport> reports);

// "Next backup: " and NextBackupDateProvider's date, or "Next backup: —" when there is none.
std::string nextBackupLine(const platform::UserDefaults& defaults, Date now, const platform::Calendar& calendar);
std::string nextBackupLine(const platform::UserDefaults& defaults);

// The report's row: its time, then by the first rule that matches: " – Deleted" for a deletion;
// " – Exported" for an export; the restore-access title when the notes carry a marker;
// " – U uploaded, F failed" when any file failed; " – Backup" when nothing was uploaded or
// unchanged; else " – U uploaded" with ", N unchanged" when N >= 1.
std::string shortTitle(const BackupReport& report, Date now, const platform::Calendar& calendar);
std::string shortTitle(const BackupReport& report);

}  // namespace riro::MenuBarMenuModelBuilder
