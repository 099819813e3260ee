// Bundles: the Linux form of an application or extension bundle.
//
// A bundle is a directory `<Name>.app` or `<Name>.appex` holding `Contents/` with
// `Info.plist` (a dictionary: CFBundleIdentifier, CFBundleExecutable, AppGroupIdentifier, ...),
// `bin/` (executables), `Resources/` and `PlugIns/`.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/PropertyList.hpp"

namespace riro::platform {

class Bundle {
 public:
  // The bundle at `bundleDirectory` (the ".app"/".appex" directory itself); absent when it has
  // no readable Info.plist holding a dictionary. Never throws for a bad bundle.
  static std::optional<Bundle> atPath(const std::filesystem::path& bundleDirectory);

  // The running program's bundle, found from its executable's location
  // (`<bundle>/Contents/bin/<executable>`); absent when the program runs outside a bundle.
  // Looked up afresh on each call.
  static std::optional<Bundle> main();

  // The bundle whose executable is `executable` (symbolic links resolved): the ".app" or
  // ".appex" directory two levels above its "Contents/bin"; absent otherwise.
  static std::optional<Bundle> forExecutable(const std::filesystem::path& executable);

  const std::filesystem::path& bundlePath() const { return path_; }
  std::filesystem::path contentsDirectory() const { return path_ / "Contents"; }
  std::filesystem::path resourcesDirectory() const { return contentsDirectory() / "Resources"; }
  std::filesystem::path executablesDirectory() const { return contentsDirectory() / "bin"; }
  std::filesystem::path plugInsDirectory() const { return contentsDirectory() / "PlugIns"; }

  // The information dictionary (Info.plist) as read when the bundle was opened.
  const PropertyList& infoDictionary() const { return info_; }
  // A string value of the information dictionary; absent when missing or not a string.
  std::optional<std::string> infoString(std::string_view key) const;
  // CFBundleIdentifier.
  std::optional<std::string> bundleIdentifier() const { return infoString("CFBundleIdentifier"); }

 private:
  Bundle(std::filesystem::path path, PropertyList info);
  std::filesystem::path path_;
  PropertyList info_;
};

// The running program's bundle identifier: the main bundle's, else $HARBORLIFT_BUNDLE_IDENTIFIER
// when the program runs outside a bundle; absent with neither (an empty text counts as none).
std::optional<std::string> runningBundleIdentifier();

}  // namespace riro::platform
