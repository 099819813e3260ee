/*
 * Maps each storage service enumerator to its string value and display name through one table, and
 * converts between enumerators, strings and JSON strings. Every lookup in either direction is a
 * linear scan of that table, so a new service needs a new row there as well as a new enumerator.
 */
#include "core/providers/StorageProviderIdentifier.hpp"

#include <string>

#include "core/providers/ProviderDecodingError.hpp"

namespace riro {
namespace {

// One row per enumerator: value is the identity and the JSON form, display is the text shown to
// people.
struct Names {
  StorageProviderIdentifier identifier;
  std::string_view value;
  std::string_view display;
};

constexpr Names kNames[] = {
    {StorageProviderIdentifier::googleDrive, "google_drive", "Google Drive"},
    {StorageProviderIdentifier::dropbox, "dropbox", "Dropbox"},
    {StorageProviderIdentifier::box, "box", "Box"},
    {StorageProviderIdentifier::s3, "s3", "Amazon S3"},
};

const Names& namesOf(StorageProviderIdentifier identifier) {
  for (const Names& names : kNames) {
    if (names.identifier == identifier) return names;
  }
  // Reached only by a value cast outside the enumerators, which then reads as Google Drive rather
  // than failing.
  return kNames[0];  // unreachable for a valid enumerator
}

}  // namespace

std::string_view toString(StorageProviderIdentifier identifier) { return namesOf(identifier).value; }

std::string_view displayName(StorageProviderIdentifier identifier) { return namesOf(identifier).display; }

std::optional<StorageProviderIdentifier> storageProviderIdentifierFromString(std::string_view text) {
  for (const Names& names : kNames) {
    if (names.value == text) return names.identifier;
  }
  return std::nullopt;
}

nlohmann::ordered_json toJSON(StorageProviderIdentifier identifier) { return toString(identifier); }

StorageProviderIdentifier storageProviderIdentifierFromJSON(const nlohmann::json& value) {
  if (!value.is_string()) {
    throw ProviderDecodingError(std::string("expected a storage provider identifier string, found ") +
                                value.type_name());
  }
  const auto identifier = storageProviderIdentifierFromString(value.get<std::string>());
  // Non-strings and unknown strings fail with separate messages, and this one quotes the text it
  // could not match.
  if (!identifier) {
    throw ProviderDecodingError("not a storage provider identifier: \"" + value.get<std::string>() + "\"");
  }
  return *identifier;
}

}  // namespace riro
