/*
 * Checks that the four identifiers keep their declaration order, string values, display names and
 * JSON forms, that each conversion round-trips, and that near-miss strings and non-strings are
 * refused.
 */
#include "core/providers/StorageProviderIdentifier.hpp"

#include <unordered_set>

#include <gtest/gtest.h>

#include "core/providers/ProviderDecodingError.hpp"

namespace riro {
namespace {

using enum StorageProviderIdentifier;

TEST(StorageProviderIdentifierTest, AllCasesInOrderWithTheirStringsAndDisplayNames) {
  const struct {
    StorageProviderIdentifier identifier;
    const char* value;
    const char* display;
  } expected[] = {{googleDrive, "google_drive", "Google Drive"},
                  {dropbox, "dropbox", "Dropbox"},
                  {box, "box", "Box"},
                  {s3, "s3", "Amazon S3"}};
  ASSERT_EQ(kAllStorageProviderIdentifiers.size(), std::size(expected));
  // Each insert must succeed once; a repeat would show two table positions holding the same
  // enumerator.
  std::unordered_set<StorageProviderIdentifier> seen;
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto identifier = kAllStorageProviderIdentifiers[i];
    EXPECT_EQ(identifier, expected[i].identifier);
    EXPECT_EQ(toString(identifier), expected[i].value);
    EXPECT_EQ(displayName(identifier), expected[i].display);
    EXPECT_EQ(storageProviderIdentifierFromString(expected[i].value), identifier);
    EXPECT_EQ(toJSON(identifier), expected[i].value);
    EXPECT_EQ(storageProviderIdentifierFromJSON(toJSON(identifier)), identifier);
    EXPECT_TRUE(seen.insert(identifier).second);
  }
}

TEST(StorageProviderIdentifierTest, OtherStringsAreNoIdentifierAndFailToDecode) {
  // Each is one edit away from a valid value: wrong case, an alias, empty, a trailing space, or a
  // display name given instead of the string value.
  for (const char* text : {"Google_Drive", "gdrive", "", "S3", "google_drive ", "Dropbox"}) {
    EXPECT_EQ(storageProviderIdentifierFromString(text), std::nullopt) << text;
    EXPECT_THROW(storageProviderIdentifierFromJSON(nlohmann::json(text)), ProviderDecodingError) << text;
  }
  // A number is refused by the JSON reader before any string lookup is tried.
  EXPECT_THROW(storageProviderIdentifierFromJSON(nlohmann::json(3)), ProviderDecodingError);
}

}  // namespace
}  // namespace riro
