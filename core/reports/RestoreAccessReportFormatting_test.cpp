/*
 * Tests for the restore-access helpers: markers are written into notes with appendToNotes and read
 * back through the parsing and formatting functions, and each case checks exact texts. Together
 * the cases pin the rules the formatting code keeps: "folder" only for a count of exactly 1, the
 * all-skipped marker winning over a partial one, and a strict parse of the partial count. A marker
 * that does not parse is treated everywhere as no marker, so the report falls back to its ordinary
 * summary, heading and menu line.
 */
#include "core/reports/RestoreAccessReportFormatting.hpp"

#include <gtest/gtest.h>

namespace riro {
namespace {

namespace Formatting = RestoreAccessReportFormatting;

TEST(RestoreAccessReportFormattingTest, AppendingMarkersAndReadingThemBack) {
  // With 3 backed up and 2 skipped, the partial marker carries the skipped count. With 0 backed up
  // the all-skipped marker is used instead. A skipped count of 0 or -1 leaves the notes as they
  // were.
  EXPECT_EQ(Formatting::appendToNotes("Done", 3, 2), "Done|restore-access:partial:2");
  EXPECT_EQ(Formatting::appendToNotes("Done", 0, 2), "Done|restore-access:all-skipped");
  EXPECT_EQ(Formatting::appendToNotes("Done", 0, 0), "Done");
  EXPECT_EQ(Formatting::appendToNotes("Done", 4, -1), "Done");
  // Only a backed-up count of exactly zero selects all-skipped, so -2 still yields the partial
  // marker.
  EXPECT_EQ(Formatting::appendToNotes("", -2, 3), "|restore-access:partial:3") << "any non-zero count backed up";

  // Round trip: a marker written by appendToNotes must parse back to the same count.
  const std::string notes = Formatting::appendToNotes("", 1, 1);
  EXPECT_EQ(notes, "|restore-access:partial:1");
  EXPECT_EQ(Formatting::partialSkippedFolderCount(notes), 1);
  EXPECT_TRUE(Formatting::isAllSkipped(Formatting::appendToNotes("x", 0, 1)));
}

TEST(RestoreAccessReportFormattingTest, NotificationBodies) {
  // Singular "folder" appears on both sides when each count is 1.
  EXPECT_EQ(Formatting::notificationBody(1, 1),
            "Backup completed for 1 folder. 1 folder skipped \u2014 restore access in Harborlift.");
  EXPECT_EQ(Formatting::notificationBody(2, 3),
            "Backup completed for 2 folders. 3 folders skipped \u2014 restore access in Harborlift.");
  // A backed-up count of -1 reads "folders", since only exactly 1 is singular.
  EXPECT_EQ(Formatting::notificationBody(-1, 1),
            "Backup completed for -1 folders. 1 folder skipped \u2014 restore access in Harborlift.");
  // Zero backed up gives the all-skipped text whatever the skipped count. Zero skipped gives an
  // empty body.
  EXPECT_EQ(Formatting::notificationBody(0, 4), "Backup skipped \u2014 restore folder access in Harborlift.");
  EXPECT_EQ(Formatting::notificationBody(5, 0), "");
}

TEST(RestoreAccessReportFormattingTest, PartialCountIsReadStrictly) {
  // Cases for the strict parse. A single "+" is accepted, empty "|" pieces before the count are
  // skipped, and the first marker wins. INT64_MAX parses, but one more overflows. Zero, negative
  // values, a doubled sign, trailing text, a leading space, hex, a differently cased marker and
  // the all-skipped marker all give no count.
  const std::pair<std::optional<std::string_view>, std::optional<std::int64_t>> cases[] = {
      {"x|restore-access:partial:7|other", 7},
      {"x|restore-access:partial:+4", 4},
      {"x|restore-access:partial:|5", 5},
      {"x|restore-access:partial:||12|3", 12},
      {"x|restore-access:partial:2|y|restore-access:partial:9", 2},  // the first marker counts
      {"x|restore-access:partial:9223372036854775807", INT64_MAX},
      {"x|restore-access:partial:9223372036854775808", std::nullopt},  // overflow
      {"x|restore-access:partial:", std::nullopt},
      {"x|restore-access:partial:|", std::nullopt},
      {"x|restore-access:partial:0", std::nullopt},
      {"x|restore-access:partial:-2", std::nullopt},
      {"x|restore-access:partial:+-2", std::nullopt},
      {"x|restore-access:partial:++2", std::nullopt},
      {"x|restore-access:partial:+", std::nullopt},
      {"x|restore-access:partial:7 files", std::nullopt},
      {"x|restore-access:partial: 7", std::nullopt},
      {"x|restore-access:partial:0x10", std::nullopt},
      {"x|Restore-Access:partial:3", std::nullopt},
      {"x|restore-access:all-skipped", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [notes, expected] : cases) {
    // The notes are streamed into the failure message, so a failing case can be told apart.
    EXPECT_EQ(Formatting::partialSkippedFolderCount(notes), expected) << notes.value_or("(absent)");
  }
}

TEST(RestoreAccessReportFormattingTest, SummaryAndListHeading) {
  struct Case {
    std::optional<std::string_view> notes;
    bool hasSkip;
    std::optional<std::string> summary;
    std::string heading;  // for 4 paths
  };
  // "partial:0" is not a readable marker, so there is no skip, no summary, and the heading falls
  // back to failed files. When both markers are present, all-skipped supplies the summary.
  const Case cases[] = {
      {std::nullopt, false, std::nullopt, "Failed files (4)"},
      {"Done", false, std::nullopt, "Failed files (4)"},
      {"Done|restore-access:partial:0", false, std::nullopt, "Failed files (4)"},
      {"Done|restore-access:all-skipped", true, "Backup skipped \u2014 restore folder access in Harborlift.",
       "Folders needing Restore Access (4)"},
      {"|restore-access:partial:1", true, "1 folder skipped \u2014 restore access in Harborlift.",
       "Folders needing Restore Access (4)"},
      {"|restore-access:partial:3", true, "3 folders skipped \u2014 restore access in Harborlift.",
       "Folders needing Restore Access (4)"},
      {"|restore-access:partial:3|restore-access:all-skipped", true,
       "Backup skipped \u2014 restore folder access in Harborlift.", "Folders needing Restore Access (4)"},
  };
  for (const Case& c : cases) {
    const std::string label(c.notes.value_or("(absent)"));
    EXPECT_EQ(Formatting::hasRestoreAccessSkip(c.notes), c.hasSkip) << label;
    EXPECT_EQ(Formatting::reportsSummary(c.notes), c.summary) << label;
    EXPECT_EQ(Formatting::skippedPathsListLabel(c.notes, 4), c.heading) << label;
  }
}

TEST(RestoreAccessReportFormattingTest, MenuLines) {
  // A report whose notes are absent has no restore-access menu line.
  BackupReport report(Uuid(), Date(), true, 0, 0, 0, {}, {}, std::nullopt, false, std::nullopt,
                      std::nullopt, std::nullopt);
  EXPECT_EQ(Formatting::menuBarTitle(report, "09:30"), std::nullopt);
  // The caller's time leads the line, followed by an en dash. The all-skipped line starts with a
  // capital "Skipped" and wins over a partial marker.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"Done|restore-access:all-skipped", "09:30 \u2013 Skipped \u2014 restore folder access"},
      {"Done|restore-access:partial:1", "09:30 \u2013 1 folder skipped \u2014 restore access"},
      {"|restore-access:partial:2", "09:30 \u2013 2 folders skipped \u2014 restore access"},
      {"|restore-access:partial:2|restore-access:all-skipped", "09:30 \u2013 Skipped \u2014 restore folder access"},
      {"Done", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [notes, expected] : cases) {
    // One report is reused, with only its notes replaced for each case.
    report.notes = notes;
    EXPECT_EQ(Formatting::menuBarTitle(report, "09:30"), expected) << notes;
  }
}

}  // namespace
}  // namespace riro
