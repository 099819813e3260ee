// The file manager's state as the host's command line describes it.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "finder_extension/FinderSyncController.hpp"

namespace harborlift {

// The selection and the targeted location are fixed at construction. The served locations are
// replaced from the platform's volume-change thread while the host reads them from its own, so
// they are guarded by mutex_.
class CommandLineController : public FinderSyncController {
 public:
  CommandLineController(std::optional<std::vector<std::filesystem::path>> selected,
                        std::optional<std::filesystem::path> targeted);

  std::set<std::filesystem::path> directoryURLs() const override;
  void setDirectoryURLs(std::set<std::filesystem::path> urls) override;
  std::optional<std::vector<std::filesystem::path>> selectedItemURLs() const override;
  std::optional<std::filesystem::path> targetedURL() const override;

 private:
  mutable std::mutex mutex_;
  std::set<std::filesystem::path> directories_;  // guarded by mutex_
  const std::optional<std::vector<std::filesystem::path>> selected_;
  const std::optional<std::filesystem::path> targeted_;
};

}  // namespace harborlift
