// The supported storage services.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace riro {

// The string value is the identity and the JSON form. Hashable through the standard library's
// std::hash of enumerations.
enum class StorageProviderIdentifier { googleDrive, dropbox, box, s3 };

// Every identifier, in declaration order.
inline constexpr std::array<StorageProviderIdentifier, 4> kAllStorageProviderIdentifiers = {
    StorageProviderIdentifier::googleDrive, StorageProviderIdentifier::dropbox,
    StorageProviderIdentifier::box, StorageProviderIdentifier::s3};

// "google_drive", "dropbox", "box", "s3".
std::string_view toString(StorageProviderIdentifier identifier);

// Exactly the four string values, case-sensitive: "Google_Drive", "gdrive" and "" give none.
std::optional<StorageProviderIdentifier> storageProviderIdentifierFromString(std::string_view text);

// "Google Drive", "Dropbox", "Box", "Amazon S3".
std::string_view displayName(StorageProviderIdentifier identifier);

// The string value as a JSON string.
nlohmann::ordered_json toJSON(StorageProviderIdentifier identifier);

// Throws ProviderDecodingError for anything but one of the four strings.
StorageProviderIdentifier storageProviderIdentifierFromJSON(const nlohmann::json& value);

}  // namespace riro
