/*
 * Both lookups share one linear scan. It filters items by kind, compares names canonically and
 * returns at the first hit.
 */
#include "core/providers/ProviderChildLookup.hpp"

#include "platform/UnicodeText.hpp"

namespace riro::ProviderChildLookup {
namespace {

std::optional<std::string> firstID(std::string_view named, std::span<const ProviderItem> in, bool folder) {
  for (const ProviderItem& item : in) {
    // The kind test comes first, so the Unicode comparison runs only for items of the wanted kind.
    // Returning here means listing order decides among duplicates.
    if (item.isFolder == folder && platform::canonicallyEquivalent(item.name, named)) return item.id;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> firstFolderID(std::string_view named, std::span<const ProviderItem> in) {
  return firstID(named, in, true);
}

std::optional<std::string> firstFileID(std::string_view named, std::span<const ProviderItem> in) {
  return firstID(named, in, false);
}

}  // namespace riro::ProviderChildLookup
