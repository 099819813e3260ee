// Field readers shared by the JSON forms of the provider records. Each throws
// ProviderDecodingError naming the key when the value is missing or of the wrong type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace riro::JSONFields {

// The object itself, or a ProviderDecodingError naming `what` was expected.
const nlohmann::json& object(const nlohmann::json& value, std::string_view what);

// Missing keys and null values fail.
std::string requiredString(const nlohmann::json& object, std::string_view key);
bool requiredBool(const nlohmann::json& object, std::string_view key);

// Missing keys and null values read as absent; a present value of the wrong type fails.
std::optional<std::string> optionalString(const nlohmann::json& object, std::string_view key);
std::optional<bool> optionalBool(const nlohmann::json& object, std::string_view key);
// Integers within the signed 64-bit range; an integral number such as 3.0 counts as one.
std::optional<std::int64_t> optionalInteger(const nlohmann::json& object, std::string_view key);

}  // namespace riro::JSONFields
