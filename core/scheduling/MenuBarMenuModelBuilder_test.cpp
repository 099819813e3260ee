/*
 * Checks the status-bar menu builder against a fixed New York calendar and a fixed "now", so each
 * day label (Today, Yesterday or a short date) comes out the same on every run. Table cases cover
 * the row-title rules, the scheduler line and the five-row limit. The fixture runs the builder and
 * passes every field holding a formatted time through plainSpaces before comparing. Reports come
 * from one helper whose default createdAt is 9:30 AM New York time on the fixed day.
 */
#include "core/scheduling/MenuBarMenuModelBuilder.hpp"

#include <gtest/gtest.h>

#include "platform/DateFormatting.hpp"

namespace riro {
namespace {

namespace Builder = MenuBarMenuModelBuilder;
using platform::Calendar;
using platform::InMemoryUserDefaults;
using platform::PropertyList;

// value() throws when parsing fails, so a mistyped literal stops the test instead of yielding some
// other date.
Date utc(std::string_view iso) { return platform::DateFormatting::parseIso8601(iso).value(); }

// ICU versions differ only in the space before "AM" (U+202F or U+0020).
std::string plainSpaces(std::string text) {
  // Each found sequence is replaced by a single ASCII space and the search restarts from the
  // beginning; every replacement shortens the text, so the loop ends.
  for (std::size_t at; (at = text.find("\xE2\x80\xAF")) != std::string::npos;) text.replace(at, 3, " ");
  return text;
}

struct Counts {
  std::int64_t uploaded = 0;
  std::int64_t unchanged = 0;
  std::int64_t failed = 0;
};

// The success flag comes from the counts: true exactly when failed is zero. The default 13:30Z is
// 9:30 AM in New York (UTC − 4 in May), the time in every expected title below.
BackupReport report(std::optional<ReportKind> kind, Counts counts, std::optional<std::string> notes = std::nullopt,
                    std::string_view createdAt = "2026-05-01T13:30:00Z") {
  return BackupReport(Uuid{}, utc(createdAt), counts.failed == 0, counts.uploaded, counts.unchanged, counts.failed,
                      {}, {"/Users/ana"}, std::move(notes), false, kind, std::nullopt, std::nullopt);
}

class MenuBarMenuModelBuilderTest : public ::testing::Test {
 protected:
  const Calendar calendar_{"America/New_York", "en_US"};
  const Date now_ = utc("2026-05-01T16:00:00Z");  // noon in New York, Friday

  std::string title(const BackupReport& r) const { return plainSpaces(Builder::shortTitle(r, now_, calendar_)); }
  // Runs the builder with the fixture's now and calendar, then normalizes the last-backup line,
  // the next-backup line and every row title; schedulerStatusLine holds no time, so it is compared
  // as is.
  MenuBarMenuModel build(const InMemoryUserDefaults& defaults, const std::vector<BackupReport>& reports,
                         MenuBarMenuStyle style) const {
    MenuBarMenuModel model = Builder::build(defaults, reports, style, now_, calendar_);
    model.lastBackupLine = plainSpaces(model.lastBackupLine);
    model.nextBackupLine = plainSpaces(model.nextBackupLine);
    for (auto& row : model.reportRows) row.title = plainSpaces(row.title);
    return model;
  }
};

// Most cases match more than one rule, so the expected title shows which rule wins. A deletion
// beats a restore-access marker and failures; an export beats failures; a marker beats failures;
// failures beat the "Backup" fallback. A missing kind titles like a backup, and negative counts
// count as nothing uploaded or unchanged, so they fall to "Backup".
TEST_F(MenuBarMenuModelBuilderTest, RowTitlesFollowTheFirstMatchingRule) {
  const std::string allSkipped = "Done|restore-access:all-skipped";
  const std::string partial = "Done|restore-access:partial:2";
  const std::pair<BackupReport, std::string_view> cases[] = {
      {report(ReportKind::deletion, {.failed = 4}, allSkipped), "Today, 9:30 AM – Deleted"},
      {report(ReportKind::export_, {.uploaded = 3, .failed = 1}), "Today, 9:30 AM – Exported"},
      {report(ReportKind::backup, {.failed = 3}, allSkipped), "Today, 9:30 AM – Skipped — restore folder access"},
      {report(std::nullopt, {.uploaded = 1}, partial), "Today, 9:30 AM – 2 folders skipped — restore access"},
      {report(ReportKind::backup, {.uploaded = 3, .unchanged = 7, .failed = 2}), "Today, 9:30 AM – 3 uploaded, 2 failed"},
      {report(ReportKind::restore, {.failed = 1}, "Done"), "Today, 9:30 AM – 0 uploaded, 1 failed"},
      {report(ReportKind::backup, {}), "Today, 9:30 AM – Backup"},
      {report(ReportKind::backup, {.unchanged = 4}), "Today, 9:30 AM – 0 uploaded, 4 unchanged"},
      {report(std::nullopt, {.uploaded = 5}), "Today, 9:30 AM – 5 uploaded"},
      {report(ReportKind::restore, {.uploaded = 5, .unchanged = 1}), "Today, 9:30 AM – 5 uploaded, 1 unchanged"},
      {report(ReportKind::backup, {.uploaded = -2, .unchanged = -1}), "Today, 9:30 AM – Backup"},
      {report(ReportKind::backup, {.uploaded = 2}, std::nullopt, "2026-04-30T13:30:00Z"), "Yesterday, 9:30 AM – 2 uploaded"},
      {report(ReportKind::backup, {.uploaded = 2}, std::nullopt, "2026-04-20T13:30:00Z"), "4/20/26, 9:30 AM – 2 uploaded"},
  };
  for (const auto& [r, expected] : cases) EXPECT_EQ(title(r), expected);
}

// Daily at 9:30 with now at noon on May 1 in New York: today's time has passed, so the next backup
// is May 2. The deletion dated April 29 comes first, so it supplies "Last backup" even though
// later reports follow it.
TEST_F(MenuBarMenuModelBuilderTest, InteractiveMenuShowsTheFirstFiveReportsInTheGivenOrder) {
  InMemoryUserDefaults defaults({{"scheduler.mode", PropertyList("Daily")},
                                 {"scheduler.hour", PropertyList(9)},
                                 {"scheduler.minute", PropertyList(30)}});
  // Not sorted by date, and the first one's kind or outcome does not matter.
  std::vector<BackupReport> reports{report(ReportKind::deletion, {.failed = 1}, std::nullopt, "2026-04-29T13:30:00Z")};
  // Six reports dated today with 1 to 6 uploaded, making seven in all; only the deletion and the
  // rows for 1 to 4 fit in the five rows.
  for (int uploaded = 1; uploaded <= 6; ++uploaded) reports.push_back(report(ReportKind::backup, {.uploaded = uploaded}));

  const MenuBarMenuModel model = build(defaults, reports, MenuBarMenuStyle::interactive);
  EXPECT_EQ(model, (MenuBarMenuModel{"Scheduler: On (Daily)",
                                     "Last backup: Apr 29, 2026, 9:30 AM",
                                     "Next backup: May 2, 2026, 9:30 AM",
                                     {{"4/29/26, 9:30 AM – Deleted"},
                                      {"Today, 9:30 AM – 1 uploaded"},
                                      {"Today, 9:30 AM – 2 uploaded"},
                                      {"Today, 9:30 AM – 3 uploaded"},
                                      {"Today, 9:30 AM – 4 uploaded"}},
                                     true}));

  // With no reports, even the interactive style gives "Never", no rows and no entry for opening
  // the reports.
  const MenuBarMenuModel empty = build(defaults, {}, MenuBarMenuStyle::interactive);
  EXPECT_EQ(empty.lastBackupLine, "Last backup: Never");
  EXPECT_TRUE(empty.reportRows.empty());
  EXPECT_FALSE(empty.showsOpenReports);
}

// Ten reports but no rows, because the background style drops rows and showsOpenReports whatever
// the count. With an empty store the mode reads as On-Demand, so the scheduler is off and there is
// no next backup.
TEST_F(MenuBarMenuModelBuilderTest, BackgroundMenuHasNoRows) {
  const std::vector<BackupReport> reports(10, report(ReportKind::backup, {.uploaded = 1}));
  const MenuBarMenuModel model = build(InMemoryUserDefaults(), reports, MenuBarMenuStyle::background);
  EXPECT_EQ(model, (MenuBarMenuModel{"Scheduler: Off", "Last backup: May 1, 2026, 9:30 AM",
                                     "Next backup: \xE2\x80\x94", {}, false}));
}

// The mode appears exactly as stored. Only the exact text "On-Demand" (or no mode) reads as off,
// so a lowercase or empty mode still shows as on.
TEST_F(MenuBarMenuModelBuilderTest, SchedulerLineShowsTheModeAsStored) {
  const std::pair<std::optional<PropertyList>, std::string_view> cases[] = {
      {std::nullopt, "Scheduler: Off"},
      {PropertyList("On-Demand"), "Scheduler: Off"},
      {PropertyList("Weekly"), "Scheduler: On (Weekly)"},
      {PropertyList("weekly"), "Scheduler: On (weekly)"},
      {PropertyList(""), "Scheduler: On ()"},
  };
  for (const auto& [mode, expected] : cases) {
    InMemoryUserDefaults defaults;
    if (mode) defaults.setObject("scheduler.mode", *mode);
    EXPECT_EQ(build(defaults, {}, MenuBarMenuStyle::background).schedulerStatusLine, expected);
  }
  // A mode without a rule is "on" but has no next backup.
  InMemoryUserDefaults unknown({{"scheduler.mode", PropertyList("Monthly")}});
  EXPECT_EQ(plainSpaces(Builder::nextBackupLine(unknown, now_, calendar_)), "Next backup: \xE2\x80\x94");
}

}  // namespace
}  // namespace riro
