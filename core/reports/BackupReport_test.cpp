/*
 * Tests the JSON form of backup reports: exact key order and text, round trips of every field and
 * of times to the last bit, refusal of non-finite times, field-by-field acceptance and rejection
 * with the message each failure gives, equality and hashing over all fields, whole-or-nothing
 * array decoding, and encoding of text that is not UTF-8. Two builders supply inputs, one with
 * every optional set and one with every optional absent.
 */
#include "core/reports/BackupReport.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace riro {
namespace {

using Json = nlohmann::json;

// Upper-case, as toJSON writes it, so the expected JSON text can quote it directly.
const Uuid kId = *Uuid::fromString("6F1C2B0A-93D4-4E8B-A1F2-3C4D5E6F7A8B");

// Every field set, with distinct counts so a swapped pair shows, a non-ASCII folder name in UTF-8,
// and notes ending in a restore-access marker.
BackupReport fullReport() {
  return BackupReport(kId, Date::fromReferenceSeconds(734567890.25), false, /*uploaded=*/12,
                      /*unchanged=*/340, /*failed=*/2, {"/Users/ana/a.txt", "/Users/ana/b.txt"},
                      {"/Users/ana", "/Volumes/Disk/Fotos M\xC3\xA1laga"}, "Done|restore-access:partial:1",
                      true, ReportKind::export_, "https://example.com/export", "target-7");
}

// All optionals absent and zero unchanged and failed counts; the decoding cases below start from
// its JSON.
BackupReport minimalReport() {
  return BackupReport(kId, Date::fromReferenceSeconds(0), true, 3, 0, 0, {}, {"/Users/ana"}, std::nullopt,
                      false, std::nullopt, std::nullopt, std::nullopt);
}

// Every kind round-trips through its string; export_ is written "export", and variants in case,
// spacing or spelling are refused.
TEST(ReportKindTest, StringsAreExactAndCaseSensitive) {
  for (const auto kind : {ReportKind::backup, ReportKind::restore, ReportKind::export_, ReportKind::deletion}) {
    EXPECT_EQ(reportKindFromString(toString(kind)), kind);
  }
  EXPECT_EQ(toString(ReportKind::export_), "export");
  for (const char* text : {"Backup", "BACKUP", "export_", " backup", "", "archive"}) {
    EXPECT_EQ(reportKindFromString(text), std::nullopt) << text;
  }
}

// fullReport passes 12 then 340; reading them back checks the constructor stores each in its own
// field despite the parameter order.
TEST(BackupReportTest, ConstructorTakesUploadedBeforeUnchanged) {
  const BackupReport report = fullReport();
  EXPECT_EQ(report.uploadedFileCount, 12);
  EXPECT_EQ(report.unchangedFileCount, 340);
}

TEST(BackupReportTest, WritesKeysInFieldOrderWithTheReferenceEpochAndUpperCaseId) {
  // dump() on the ordered object, so the expected text fixes key order and number format together.
  EXPECT_EQ(toJSON(fullReport()).dump(),
            R"({"id":"6F1C2B0A-93D4-4E8B-A1F2-3C4D5E6F7A8B","createdAt":734567890.25,"success":false,)"
            R"("unchangedFileCount":340,"uploadedFileCount":12,"failedFileCount":2,)"
            R"("failedFiles":["/Users/ana/a.txt","/Users/ana/b.txt"],)"
            R"("includedFolders":["/Users/ana","/Volumes/Disk/Fotos Málaga"],)"
            R"("notes":"Done|restore-access:partial:1","viewed":true,"kind":"export",)"
            R"("exportTargetURL":"https://example.com/export","exportTargetId":"target-7"})");
  // Absent optionals are left out entirely; zero counts and false flags are not.
  EXPECT_EQ(toJSON(minimalReport()).dump(),
            R"({"id":"6F1C2B0A-93D4-4E8B-A1F2-3C4D5E6F7A8B","createdAt":0.0,"success":true,)"
            R"("unchangedFileCount":0,"uploadedFileCount":3,"failedFileCount":0,"failedFiles":[],)"
            R"("includedFolders":["/Users/ana"],"viewed":false})");
}

TEST(BackupReportTest, RoundTripsThroughJson) {
  for (const BackupReport& report : {fullReport(), minimalReport()}) {
    // Going through dump and parse, not the object alone, checks that the text form loses nothing.
    EXPECT_EQ(backupReportFromJSON(Json::parse(toJSON(report).dump())), report);
  }
  // A Unix timestamp converts by subtracting the 978307200 seconds between the epochs.
  Json object = toJSON(minimalReport());
  // 1700000000 - 978307200 = 721692800 reference seconds, which must equal the same instant given
  // as Unix seconds; an integer value is accepted for createdAt.
  object["createdAt"] = 1700000000 - 978307200;
  EXPECT_EQ(backupReportFromJSON(object).createdAt, Date::fromUnixSeconds(1700000000));
  object["createdAt"] = -1.5;
  EXPECT_EQ(backupReportFromJSON(object).createdAt, Date::fromReferenceSeconds(-1.5));
}

TEST(BackupReportTest, TimesComeBackFromTheFileBitForBit) {
  // Fractions near the reference date, before 1985 and 1970, far in the past and future.
  for (const double seconds : {0.1, -0.1, 1e-9, 5e-324, -504921599.9, -978307199.123, 754765200.123456789,
                               -63114076800.5, 1e15 + 0.5}) {
    // The file text is built around the number as JSON writes it, so the last check also proves
    // that encoding reproduces the input byte for byte.
    const std::string text = R"([{"id":"6F1C2B0A-93D4-4E8B-A1F2-3C4D5E6F7A8B","createdAt":)" +
                             Json(seconds).dump() +
                             R"(,"success":true,"unchangedFileCount":0,"uploadedFileCount":3,)"
                             R"("failedFileCount":0,"failedFiles":[],"includedFolders":[],"viewed":false}])";
    const auto reports = decodeBackupReports(text);
    // Exact double equality: the form JSON writes must parse back to the same bits, subnormal
    // 5e-324 included.
    EXPECT_EQ(reports.at(0).createdAt.referenceSeconds(), seconds);
    EXPECT_EQ(encodeBackupReports(reports), text) << seconds;
  }
}

TEST(BackupReportTest, ATimeJsonCannotHoldIsRefusedRatherThanWrittenAsNull) {
  // NaN and both infinities have no JSON number; each call must throw instead of writing null.
  for (const double seconds : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    BackupReport report = minimalReport();
    report.createdAt = Date::fromReferenceSeconds(seconds);
    EXPECT_THROW(toJSON(report), std::invalid_argument) << seconds;
    EXPECT_THROW(encodeBackupReports(std::vector{report}), std::invalid_argument) << seconds;
  }
}

// Each case edits the minimal report's JSON and states the outcome.
TEST(BackupReportTest, DecodingAcceptsAndRejectsFieldByField) {
  struct Case {
    const char* key;
    Json value;  // a discarded value means "remove the key"
    const char* error;  // nullptr when the report decodes; else a piece of the message
  };
  // A discarded value never comes from parsing, so it can mean "remove the key" without clashing
  // with null, which is a case of its own.
  const Json kRemove = Json(Json::value_t::discarded);
  // Errors are matched as substrings, so each entry fixes only the part of the message that
  // matters; e.g. 3.0 decodes as 3 while 3.5 fails, and 9223372036854775808 is one above the int64
  // maximum.
  const Case cases[] = {
      {"id", "6f1c2b0a-93d4-4e8b-a1f2-3c4d5e6f7a8b", nullptr},
      {"id", kRemove, "\"id\": missing"},
      {"id", nullptr, "\"id\": missing"},
      {"id", "6F1C2B0A93D44E8BA1F23C4D5E6F7A8B", "\"id\": not a UUID"},
      {"id", 42, "\"id\": expected a string, found number"},
      {"createdAt", 12, nullptr},
      {"createdAt", "2024-01-01T00:00:00Z", "\"createdAt\": expected a number"},
      {"createdAt", kRemove, "\"createdAt\": missing"},
      {"success", 1, "\"success\": expected true or false"},
      {"success", kRemove, "\"success\": missing"},
      {"unchangedFileCount", kRemove, nullptr},
      {"unchangedFileCount", nullptr, nullptr},
      {"unchangedFileCount", "5", "\"unchangedFileCount\": expected an integer"},
      {"uploadedFileCount", kRemove, "\"uploadedFileCount\": missing"},
      {"uploadedFileCount", 3.0, nullptr},
      {"uploadedFileCount", 3.5, "\"uploadedFileCount\": expected an integer"},
      {"uploadedFileCount", -4, nullptr},
      {"uploadedFileCount", 9223372036854775808ULL, "\"uploadedFileCount\": out of the 64-bit integer range"},
      {"uploadedFileCount", 1e19, "\"uploadedFileCount\": out of the 64-bit integer range"},
      {"failedFileCount", nullptr, "\"failedFileCount\": missing"},
      {"failedFiles", kRemove, "\"failedFiles\": missing"},
      {"failedFiles", Json::array({"/a", 1}), "\"failedFiles[1]\": expected a string"},
      {"includedFolders", "/a", "\"includedFolders\": expected an array of strings"},
      {"notes", nullptr, nullptr},
      {"notes", false, "\"notes\": expected a string"},
      {"viewed", kRemove, "\"viewed\": missing"},
      {"viewed", nullptr, "\"viewed\": missing"},
      {"kind", nullptr, nullptr},
      {"kind", "deletion", nullptr},
      {"kind", "Backup", "\"kind\": not a report kind: \"Backup\""},
      {"kind", "archive", "\"kind\": not a report kind"},
      {"kind", 0, "\"kind\": expected a string"},
      {"exportTargetURL", 5, "\"exportTargetURL\": expected a string"},
      {"exportTargetId", nullptr, nullptr},
      {"somethingNew", Json::object({{"x", 1}}), nullptr},
  };
  for (const Case& c : cases) {
    Json object = toJSON(minimalReport());
    // Erasing and setting to null are separate cases; optional keys read both as absent, and a
    // required key reports "missing" for both.
    if (c.value.is_discarded()) {
      object.erase(c.key);
    } else {
      object[c.key] = c.value;
    }
    const std::string label = std::string(c.key) + " = " + c.value.dump();
    if (c.error == nullptr) {
      EXPECT_NO_THROW(backupReportFromJSON(object)) << label;
      continue;
    }
    try {
      backupReportFromJSON(object);
      ADD_FAILURE() << label << " decoded";
    } catch (const BackupReportDecodingError& error) {
      EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << label << ": " << error.what();
    }
  }

  // Missing or null "unchangedFileCount" is 0, and written back as 0.
  Json object = toJSON(fullReport());
  // The full report's unchanged count is 340; without the key it reads as 0, and toJSON writes
  // that 0 back rather than leaving the key out.
  object.erase("unchangedFileCount");
  const BackupReport decoded = backupReportFromJSON(object);
  EXPECT_EQ(decoded.unchangedFileCount, 0);
  EXPECT_EQ(toJSON(decoded)["unchangedFileCount"], 0);
  // A null kind on an otherwise valid report reads as absent.
  object["kind"] = nullptr;
  EXPECT_EQ(backupReportFromJSON(object).kind, std::nullopt);
}

TEST(BackupReportTest, TheFirstBadFieldInReadingOrderIsTheOneReported) {
  Json object = toJSON(minimalReport());
  // Three faults read in the order success, viewed, kind; only the message of the earliest read,
  // "success", may appear.
  object["kind"] = "nope";
  object.erase("viewed");  // read before "kind"
  object["success"] = "yes";  // read before both
  try {
    backupReportFromJSON(object);
    ADD_FAILURE() << "decoded";
  } catch (const BackupReportDecodingError& error) {
    EXPECT_STREQ(error.what(), "\"success\": expected true or false, found string");
  }
}

TEST(BackupReportTest, EqualityAndHashCoverEveryFieldIncludingViewed) {
  const BackupReport base = fullReport();
  BackupReport viewedToggled = base;
  viewedToggled.viewed = !base.viewed;
  EXPECT_NE(base, viewedToggled);
  // Toggling viewed must change the hash too, since viewed is mixed in like any other field.
  EXPECT_NE(std::hash<BackupReport>{}(base), std::hash<BackupReport>{}(viewedToggled));

  BackupReport copy = base;
  copy.failedFiles.push_back("/more");  // copies are independent
  EXPECT_EQ(base.failedFiles.size(), 2u);
  EXPECT_NE(base, copy);

  BackupReport noKind = base;
  noKind.kind.reset();
  EXPECT_NE(base, noKind);
  EXPECT_EQ(std::hash<BackupReport>{}(base), std::hash<BackupReport>{}(fullReport()));
}

TEST(BackupReportTest, ArraysDecodeWholeOrNotAtAll) {
  const std::vector<BackupReport> reports = {fullReport(), minimalReport()};
  const std::string text = encodeBackupReports(reports);
  EXPECT_EQ(text.find('\n'), std::string::npos) << "compact";
  EXPECT_EQ(decodeBackupReports(text), reports);
  // An empty span encodes as "[]", and "[]" decodes to an empty list rather than failing.
  EXPECT_EQ(encodeBackupReports({}), "[]");
  EXPECT_TRUE(decodeBackupReports("[]").empty());

  Json array = Json::parse(text);
  // A case variant of a valid kind in the second element; the message must carry its index and
  // key, "report 1: \"kind\"".
  array[1]["kind"] = "Restore";
  try {
    decodeBackupReports(array.dump());
    ADD_FAILURE() << "one bad record must fail the array";
  } catch (const BackupReportDecodingError& error) {
    EXPECT_NE(std::string(error.what()).find("report 1: \"kind\""), std::string::npos) << error.what();
  }
  // Each must fail with BackupReportDecodingError and no other exception type: "" and "[" as
  // invalid JSON, "{}" and "null" as not arrays, "[1]" for an element that is not an object,
  // "[{}]" for its missing id.
  for (const char* bad : {"", "{}", "[1]", "[{}]", "[", "[{\"id\": 1e400}]", "null"}) {
    EXPECT_THROW(decodeBackupReports(bad), BackupReportDecodingError) << bad;
  }
}

TEST(BackupReportTest, TextThatIsNotUtf8StillEncodes) {
  BackupReport report = minimalReport();
  report.failedFiles = {"/Volumes/Old/caf\xE9.txt"};  // Latin-1 file name
  // Encodes and then decodes, so the replacement made on writing is what is read back.
  const auto decoded = decodeBackupReports(encodeBackupReports(std::vector{report}));
  ASSERT_EQ(decoded.size(), 1u);
  // The invalid byte becomes the three UTF-8 bytes of U+FFFD; the rest of the path is kept.
  EXPECT_EQ(decoded[0].failedFiles[0], "/Volumes/Old/caf\xEF\xBF\xBD.txt");
}

}  // namespace
}  // namespace riro
