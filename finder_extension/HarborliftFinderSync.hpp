// The file-manager extension: offers "Send to Harborlift" for folders and hands the chosen
// folders to the main application through the inbox.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "finder_extension/FinderMenu.hpp"
#include "finder_extension/FinderSyncController.hpp"
#include "finder_extension/FinderSyncPlatform.hpp"

namespace harborlift {

// One instance per extension process, created by the host. The host may call menu() and the
// action from different threads, and volume changes arrive on a thread of the platform:
// pendingDirectories_ is guarded by pendingLock_; volumeObservation_ is set once in the
// constructor; everything else is either immutable or owned by the host (the controller) or
// the platform.
//
// Failures are never shown to the user; each is written to the log as one fixed line:
//   "[HarborliftFinderSync] Menu action had no folder"
//   "[HarborliftFinderSync] App Group container is unavailable"
//   "[HarborliftFinderSync] Path write failed: <error>"
//   "[HarborliftFinderSync] Failed to open Harborlift: <error>"
//   "[HarborliftFinderSync] Volume changes cannot be followed: <error>" (the served locations
//   then stay as they were at start)
class HarborliftFinderSync {
 public:
  static constexpr const char* kBackupAction = "backupWithHarborlift:";
  static constexpr const char* kIconResourceName = "Harborlift-NSStatusBarIcon";

  // Serves the roots of the mounted volumes and follows mounts and unmounts until destroyed.
  // Both references must outlive the instance; the platform may live on after it, since the
  // destructor ends the volume observation (waiting for a refresh in progress).
  HarborliftFinderSync(FinderSyncController& controller, FinderSyncPlatform& platform);
  ~HarborliftFinderSync();
  HarborliftFinderSync(const HarborliftFinderSync&) = delete;
  HarborliftFinderSync& operator=(const HarborliftFinderSync&) = delete;

  // The menu for `kind`: one "Send to Harborlift" item carrying the folders it acts on, or
  // absent when that kind of menu has no folder. Remembers the folders for the action.
  std::optional<Menu> menuForMenuKind(FinderMenuKind kind);

  // The item's action. `sender` is the chosen item, or null when the action comes from
  // elsewhere. Returns true when folders were handed over and the wake-up posted.
  bool backupWithHarborlift(const MenuItem* sender);

  // Rebuilds the served locations from the mounted volumes.
  void volumesChanged();

  // The 16x16 menu icon, white in the dark interface style; absent without the resource.
  std::optional<riro::platform::Image> menuItemImage();
  bool isDarkInterfaceStyle();
  // The main application's bundle: three levels above this extension when that is an ".app",
  // else the one registered for its identifier, else the computed location anyway.
  std::filesystem::path containingAppURL();

 private:
  using URLs = std::vector<std::filesystem::path>;

  std::string mainAppBundleIdentifier();
  URLs folderURLs(FinderMenuKind kind);
  URLs selectedFolders();
  URLs targetedFolder();
  URLs resolveFolderURLs(const MenuItem* sender);
  void openContainingApp();

  FinderSyncController& controller_;
  FinderSyncPlatform& platform_;
  std::mutex pendingLock_;
  URLs pendingDirectories_;  // guarded by pendingLock_
  // Last, so that it ends first: no refresh may reach a half-destroyed instance.
  std::unique_ptr<VolumeChangeObservation> volumeObservation_;
};

// Each URL whose standardised path ("." and ".." resolved lexically, no trailing slash) has
// not come earlier in the list, in order and as given.
std::vector<std::filesystem::path> uniqueByStandardizedPath(
    const std::vector<std::filesystem::path>& urls);

}  // namespace harborlift
