// The extension's platform on Linux: libmount volumes, bundles, the desktop's applications,
// cairo images, the user-defaults store, the notify directory and the system log.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "finder_extension/FinderSyncPlatform.hpp"

namespace harborlift {

// Thread safety: the open and post bookkeeping is guarded by mutex_; each volume observation
// owns its own mount monitor; the rest holds no state.
class LinuxFinderSyncPlatform : public FinderSyncPlatform {
 public:
  LinuxFinderSyncPlatform() = default;
  ~LinuxFinderSyncPlatform() override;

  std::optional<std::vector<std::filesystem::path>> mountedVolumeURLs() override;
  // One libmount monitor (and its thread) per observation.
  std::unique_ptr<VolumeChangeObservation> observeVolumeChanges(
      std::function<void()> onChange) override;
  std::optional<bool> isDirectory(const std::filesystem::path& url) override;
  // The bundle's identifier, else $HARBORLIFT_BUNDLE_IDENTIFIER outside a bundle.
  std::optional<std::string> bundleIdentifier() override;
  // The bundle directory, else the directory of the executable.
  std::filesystem::path bundleURL() override;
  // `<name>.png` in the bundle's Resources.
  std::optional<riro::platform::Image> imageNamed(std::string_view name) override;
  std::optional<std::filesystem::path> applicationURLForBundleIdentifier(
      std::string_view bundleIdentifier) override;
  void openApplication(const std::filesystem::path& application, bool activates,
                       riro::platform::OpenCompletion completion) override;
  std::optional<riro::platform::PropertyList> globalPreference(std::string_view key) override;
  // A notify directory that cannot be used does not stop the hand-off: the failure goes to
  // the log as "[HarborliftFinderSync] Wake-up notification failed: <error>" and is counted.
  void postDarwinNotification(const std::string& name) override;
  void log(std::string_view line) override;

  int failedPosts() const;
  // Waits until every open has reported its outcome, at most `seconds`; true when all did.
  // A host that is about to exit calls it, so that an open failure still reaches the log.
  bool waitForOpens(double seconds);

 private:
  mutable std::mutex mutex_;
  std::condition_variable openFinished_;
  int pendingOpens_ = 0;  // guarded by mutex_
  int failedPosts_ = 0;   // guarded by mutex_
};

}  // namespace harborlift
