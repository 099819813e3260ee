/*
 * Gives searchFile a default built from the back end's own listing and the shared by-name lookup.
 */
#include "core/providers/StorageProvider.hpp"

#include "core/providers/ProviderChildLookup.hpp"

namespace riro {

asio::awaitable<std::optional<std::string>> StorageProvider::searchFile(std::string named,
                                                                        std::optional<std::string> parentID,
                                                                        TokenProvider& tokenProvider) {
  const std::vector<ProviderItem> children = co_await listChildren(std::move(parentID), tokenProvider);
  // firstFileID skips folders, so a folder with the same name never answers a file search.
  co_return ProviderChildLookup::firstFileID(named, children);
}

}  // namespace riro
