/*
 * Tests the FileMetadata JSON encoding. It checks exact output for a full, a folder and a bare
 * value, round trips through parsing, accepted time forms, and rejected times and fields.
 */
#include "core/providers/FileMetadata.hpp"

#include <gtest/gtest.h>

#include "core/providers/ProviderDecodingError.hpp"

namespace riro {
namespace {

using Json = nlohmann::json;

// A time with no fraction of a second; the tests add fractions to it.
const Date kWholeSecond = Date::fromUnixSeconds(1777627800);  // 2026-05-01T09:30:00Z

TEST(FileMetadataTest, EncodesKeysInOrderWithIsoTimesAndNoAbsentKeys) {
  const FileMetadata full{"f1", "report.pdf", 2048, kWholeSecond.addingSeconds(0.25), false, "application/pdf"};
  // A quarter second is encoded with three fraction digits as ".250", and keys come out in
  // declaration order.
  EXPECT_EQ(toJSON(full).dump(),
            R"({"id":"f1","name":"report.pdf","size":2048,"modifiedTime":"2026-05-01T09:30:00.250Z",)"
            R"("isFolder":false,"mimeType":"application/pdf"})");
  const FileMetadata folder{"d1", "Docs", std::nullopt, kWholeSecond, true, std::nullopt};
  // A whole-second time has no fraction, and missing size and mimeType leave no keys.
  EXPECT_EQ(toJSON(folder).dump(), R"({"id":"d1","name":"Docs","modifiedTime":"2026-05-01T09:30:00Z","isFolder":true})");
  const FileMetadata bare{"d2", "Docs", std::nullopt, std::nullopt, true, std::nullopt};
  EXPECT_EQ(toJSON(bare).dump(), R"({"id":"d2","name":"Docs","isFolder":true})");
  // Parsing what toJSON wrote gives back an equal value, field by field, for all three cases.
  for (const FileMetadata& metadata : {full, folder, bare}) {
    EXPECT_EQ(fileMetadataFromJSON(Json::parse(toJSON(metadata).dump())), metadata);
  }
}

TEST(FileMetadataTest, ReadsTimesWithOrWithoutFractionAndWithOffsets) {
  const struct {
    const char* text;
    Date expected;
  } cases[] = {
      {"2026-05-01T09:30:00Z", kWholeSecond},
      {"2026-05-01T09:30:00.5Z", kWholeSecond.addingSeconds(0.5)},
      {"2026-05-01T11:30:00+02:00", kWholeSecond},
  };
  for (const auto& c : cases) {
    const Json object{{"id", "f"}, {"name", "n"}, {"isFolder", false}, {"modifiedTime", c.text}};
    EXPECT_EQ(fileMetadataFromJSON(object).modifiedTime, c.expected) << c.text;
  }
  const Json nullTime{{"id", "f"}, {"name", "n"}, {"isFolder", false}, {"modifiedTime", nullptr}};
  // A null time reads as absent, the same as a missing key.
  EXPECT_EQ(fileMetadataFromJSON(nullTime).modifiedTime, std::nullopt);
}

TEST(FileMetadataTest, RejectsBadTimesAndMissingFields) {
  // The cases are an impossible calendar day, a number where a string is needed, a missing
  // required "isFolder", and a non-string "mimeType".
  for (const char* json : {R"({"id":"f","name":"n","isFolder":false,"modifiedTime":"2026-02-30T00:00:00Z"})",
                           R"({"id":"f","name":"n","isFolder":false,"modifiedTime":1777627800})",
                           R"({"id":"f","name":"n"})",
                           R"({"id":"f","name":"n","isFolder":false,"mimeType":3})"}) {
    EXPECT_THROW(fileMetadataFromJSON(Json::parse(json)), ProviderDecodingError) << json;
  }
}

}  // namespace
}  // namespace riro
