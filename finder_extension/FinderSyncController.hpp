// The file manager's side of the extension: the locations it serves and what the user chose.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <vector>

namespace harborlift {

// Implemented by the host (the file manager, or our command-line host). The extension takes no
// lock around these calls, and it replaces directoryURLs from the platform's volume-change
// thread while the host may be reading them: an implementation guards its served set.
class FinderSyncController {
 public:
  virtual ~FinderSyncController() = default;

  // The locations the extension serves; replaced whole.
  virtual std::set<std::filesystem::path> directoryURLs() const = 0;
  virtual void setDirectoryURLs(std::set<std::filesystem::path> urls) = 0;

  // The items selected in the file manager; absent when it reports none.
  virtual std::optional<std::vector<std::filesystem::path>> selectedItemURLs() const = 0;
  // The location the menu was opened on; absent when there is none.
  virtual std::optional<std::filesystem::path> targetedURL() const = 0;
};

}  // namespace harborlift
