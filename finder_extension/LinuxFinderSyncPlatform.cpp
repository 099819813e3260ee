/*
 * Implements the extension's platform interface on Linux, mostly by forwarding each call to a
 * riro::platform helper. One mutex guards two counters: application opens whose completion has not
 * yet run, and failed wake-up posts. openApplication raises the open count before it starts the
 * open, and the open's completion lowers it and signals openFinished_. waitForOpens and the
 * destructor both block on that signal until the count is zero.
 */
#include "finder_extension/LinuxFinderSyncPlatform.hpp"

#include <chrono>

#include "platform/Bundle.hpp"
#include "platform/CrossProcessNotificationCenter.hpp"
#include "platform/CurrentExecutable.hpp"
#include "platform/Log.hpp"
#include "platform/MountedVolumes.hpp"
#include "platform/UserDefaults.hpp"

namespace harborlift {
namespace {

// The monitor's destructor stops its thread after any running callback, which is what an
// observation's end promises.
class MountObservation : public VolumeChangeObservation {
 public:
  // The callback moves into the monitor, so destroying the returned observation is how a caller
  // stops receiving changes.
  explicit MountObservation(std::function<void()> onChange) : monitor_(std::move(onChange)) {}

 private:
  riro::platform::MountMonitor monitor_;
};

}  // namespace

LinuxFinderSyncPlatform::~LinuxFinderSyncPlatform() {
  // Completions refer to this object; none may outlive it.
  std::unique_lock lock(mutex_);
  // There is no time limit, so a completion that never runs keeps destruction waiting.
  openFinished_.wait(lock, [this] { return pendingOpens_ == 0; });
}

std::optional<std::vector<std::filesystem::path>> LinuxFinderSyncPlatform::mountedVolumeURLs() {
  return riro::platform::mountedVisibleVolumes();
}

std::unique_ptr<VolumeChangeObservation> LinuxFinderSyncPlatform::observeVolumeChanges(
    std::function<void()> onChange) {
  return std::make_unique<MountObservation>(std::move(onChange));
}

std::optional<bool> LinuxFinderSyncPlatform::isDirectory(const std::filesystem::path& url) {
  std::error_code error;
  const auto status = std::filesystem::status(url, error);
  // A status failure gives nullopt rather than false, so callers can tell "not a directory" from
  // "could not tell".
  if (error) return std::nullopt;
  return std::filesystem::is_directory(status);
}

std::optional<std::string> LinuxFinderSyncPlatform::bundleIdentifier() {
  return riro::platform::runningBundleIdentifier();
}

std::filesystem::path LinuxFinderSyncPlatform::bundleURL() {
  if (const auto bundle = riro::platform::Bundle::main()) return bundle->bundlePath();
  // For example, an executable at /opt/tool/bin/run gives /opt/tool/bin.
  return riro::platform::currentExecutablePath().parent_path();
}

std::optional<riro::platform::Image> LinuxFinderSyncPlatform::imageNamed(std::string_view name) {
  const auto bundle = riro::platform::Bundle::main();
  if (!bundle) return std::nullopt;
  // For example, the name "icon" loads icon.png from the bundle's resources directory; with no
  // bundle there is no image.
  return riro::platform::Image::loadPng(bundle->resourcesDirectory() / (std::string(name) + ".png"));
}

std::optional<std::filesystem::path> LinuxFinderSyncPlatform::applicationURLForBundleIdentifier(
    std::string_view bundleIdentifier) {
  return riro::platform::applicationURLForBundleIdentifier(bundleIdentifier);
}

void LinuxFinderSyncPlatform::openApplication(const std::filesystem::path& application,
                                              bool activates,
                                              riro::platform::OpenCompletion completion) {
  {
    std::lock_guard lock(mutex_);
    // The count rises before the open starts, so a completion that runs at once cannot bring it
    // below zero.
    ++pendingOpens_;
  }
  riro::platform::openApplication(
      application, activates,
      [this, completion = std::move(completion)](const std::optional<std::string>& error) {
        // The caller's completion runs before the count drops, so when waitForOpens returns true,
        // every completion has already returned.
        completion(error);
        // Notified under the lock: the destructor may run as soon as the count reaches zero,
        // and must not destroy the condition variable while it is being notified.
        std::lock_guard lock(mutex_);
        --pendingOpens_;
        openFinished_.notify_all();
      });
}

std::optional<riro::platform::PropertyList> LinuxFinderSyncPlatform::globalPreference(
    std::string_view key) {
  return riro::platform::globalDefaultsValue(key);
}

void LinuxFinderSyncPlatform::postDarwinNotification(const std::string& name) {
  try {
    riro::platform::CrossProcessNotificationCenter::shared().post(name);
  } catch (const std::exception& error) {
    {
      std::lock_guard lock(mutex_);
      // The exception is not rethrown; the count is only read through failedPosts.
      ++failedPosts_;
    }
    log(std::string("[HarborliftFinderSync] Wake-up notification failed: ") + error.what());
  }
}

void LinuxFinderSyncPlatform::log(std::string_view line) { riro::platform::logLine(line); }

int LinuxFinderSyncPlatform::failedPosts() const {
  std::lock_guard lock(mutex_);
  return failedPosts_;
}

bool LinuxFinderSyncPlatform::waitForOpens(double seconds) {
  std::unique_lock lock(mutex_);
  // Returns the predicate's last value: false on timeout with opens still pending. With zero
  // seconds it only checks the count.
  return openFinished_.wait_for(lock, std::chrono::duration<double>(seconds),
                                [this] { return pendingOpens_ == 0; });
}

}  // namespace harborlift
