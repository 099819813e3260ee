// What the extension needs of the system, behind one interface so the same extension runs in
// any host and under test. LinuxFinderSyncPlatform is the real binding.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Image.hpp"
#include "platform/PropertyList.hpp"
#include "platform/Workspace.hpp"

namespace harborlift {

// Keeps one volume-change observation going; see observeVolumeChanges().
class VolumeChangeObservation {
 public:
  virtual ~VolumeChangeObservation() = default;
};

class FinderSyncPlatform {
 public:
  virtual ~FinderSyncPlatform() = default;

  // Root locations of the mounted, visible volumes; absent when the system gives no answer.
  virtual std::optional<std::vector<std::filesystem::path>> mountedVolumeURLs() = 0;
  // Calls `onChange`, on a thread of the platform's choosing, after every mount and unmount
  // until the returned observation is destroyed. Destroying it waits for a call in progress,
  // so it must not happen inside `onChange`; afterwards `onChange` is never called again.
  // Throws (std::system_error, say) when volume changes cannot be watched.
  virtual std::unique_ptr<VolumeChangeObservation> observeVolumeChanges(
      std::function<void()> onChange) = 0;

  // Whether `url` is a directory, read afresh; absent when it cannot be read.
  virtual std::optional<bool> isDirectory(const std::filesystem::path& url) = 0;

  // The running extension bundle's identifier (absent when it has none) and location.
  virtual std::optional<std::string> bundleIdentifier() = 0;
  virtual std::filesystem::path bundleURL() = 0;
  // An image resource of the extension bundle by name; absent when there is none.
  virtual std::optional<riro::platform::Image> imageNamed(std::string_view name) = 0;

  // The application registered for a bundle identifier, when the system knows one.
  virtual std::optional<std::filesystem::path> applicationURLForBundleIdentifier(
      std::string_view bundleIdentifier) = 0;
  // Opens an application without waiting; `completion` reports the outcome on some thread.
  virtual void openApplication(const std::filesystem::path& application, bool activates,
                               riro::platform::OpenCompletion completion) = 0;

  // A preference of the global domain (any application); absent when unset.
  virtual std::optional<riro::platform::PropertyList> globalPreference(std::string_view key) = 0;

  // Posts a payload-less, system-wide notification.
  virtual void postDarwinNotification(const std::string& name) = 0;
  // Writes one line to the system log.
  virtual void log(std::string_view line) = 0;
};

}  // namespace harborlift
