// One entry of a folder listing, and its JSON form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace riro {

// A plain value; equal when all four fields are equal.
struct ProviderItem {
  std::string id;                   // the back end's identifier of the item
  std::string name;                 // the item's name within its parent folder
  bool isFolder = false;
  std::optional<std::int64_t> size;  // bytes; absent when the back end did not say

  friend bool operator==(const ProviderItem&, const ProviderItem&) = default;
};

// {"id", "name", "isFolder", "size"} in this order; "size" is left out when absent.
nlohmann::ordered_json toJSON(const ProviderItem& item);

// Requires "id", "name" and "isFolder"; a missing or null "size" reads as absent. Unknown keys
// are ignored. Throws ProviderDecodingError naming the bad key.
ProviderItem providerItemFromJSON(const nlohmann::json& object);

}  // namespace riro
