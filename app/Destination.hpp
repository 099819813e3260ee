// The main application's destination: a folder on a local or mounted disk, set up once by
// `harborlift destination set` and named in the user defaults. Everything a restore needs is
// on it; what the machine keeps is only where it is.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/providers/FolderStorageProvider.hpp"
#include "core/providers/MockTokenProvider.hpp"
#include "core/snapshots/SnapshotRepository.hpp"

namespace harborlift {

// User defaults of the main application (domain: its bundle identifier).
inline constexpr std::string_view kDestinationKey = "backup.destination";      // absolute path
inline constexpr std::string_view kKeepRevisionsKey = "backup.keepRevisions";  // integer, default 10
inline constexpr std::int64_t kDefaultKeepRevisions = 10;

// The stored destination, if any.
std::optional<std::filesystem::path> storedDestination(const std::string& appId);

// Makes `directory` (an existing, writable directory) the destination: prepares its hidden
// area, gives it an identity (noting whether its file system ignores letter case) and stores
// it. A destination that is or lies inside one of `catalogued`, or holds one, is refused
// (AppError), as is anything that is not a writable directory.
riro::DestinationIdentity setDestination(const std::string& appId, const std::string& directory,
                                         const std::vector<std::string>& catalogued);

// Why `folder` cannot be backed up to `destination`, if it cannot: one holds the other.
std::optional<std::string> overlapWithDestination(const std::string& folder, const std::filesystem::path& destination);

// The stored destination, opened.
class OpenDestination {
 public:
  // AppError when no destination is set; riro::DestinationUnavailable ("… is not available
  // (is its disk mounted?)") when it is not there or was never set up. `forWriting` gives a
  // destination set up before destinations had identities its identity.
  static std::unique_ptr<OpenDestination> open(const std::string& appId, bool forWriting);

  const std::filesystem::path& path() const { return path_; }
  riro::FolderStorageProvider& provider() { return *provider_; }
  riro::TokenProvider& tokens() { return tokens_; }
  riro::SnapshotRepository& repository() { return *repository_; }

 private:
  OpenDestination() = default;
  std::filesystem::path path_;
  std::unique_ptr<riro::FolderStorageProvider> provider_;
  riro::MockTokenProvider tokens_;  // a local folder needs no credentials
  std::unique_ptr<riro::SnapshotRepository> repository_;
};

}  // namespace harborlift
