/*
 * Opens application bundles, either from a bundle directory or by climbing from an executable's
 * resolved path up through Contents/bin, and reads string entries of their Info.plist.
 */
#include "platform/Bundle.hpp"

#include <cstdlib>
#include <system_error>
#include <utility>

namespace riro::platform {

Bundle::Bundle(std::filesystem::path path, PropertyList info)
    : path_(std::move(path)), info_(std::move(info)) {}

std::optional<Bundle> Bundle::atPath(const std::filesystem::path& bundleDirectory) {
  try {
    // Any exception from reading or parsing is caught below, so a missing or malformed file yields
    // no bundle.
    PropertyList info = PropertyList::readFile(bundleDirectory / "Contents" / "Info.plist");
    if (info.type() != PropertyList::Type::dictionary) return std::nullopt;
    return Bundle(bundleDirectory, std::move(info));
  } catch (const std::exception&) {
    // A bundle without a usable information dictionary is no bundle.
    return std::nullopt;
  }
}

std::optional<Bundle> Bundle::forExecutable(const std::filesystem::path& executable) {
  std::error_code error;
  // canonical resolves every symbolic link and fails for a path that does not exist, which yields
  // no bundle.
  const std::filesystem::path resolved = std::filesystem::canonical(executable, error);
  if (error) return std::nullopt;
  const std::filesystem::path bin = resolved.parent_path();
  const std::filesystem::path contents = bin.parent_path();
  const std::filesystem::path bundle = contents.parent_path();
  // For /x/Tool.app/Contents/bin/tool, bin ends in "bin", contents ends in "Contents", and bundle
  // is /x/Tool.app, whose ".app" extension is accepted.
  if (bin.filename() != "bin" || contents.filename() != "Contents") return std::nullopt;
  const std::filesystem::path extension = bundle.extension();
  if (extension != ".app" && extension != ".appex") return std::nullopt;
  return atPath(bundle);
}

// On Linux, /proc/self/exe links to the running executable, which canonical follows.
std::optional<Bundle> Bundle::main() { return forExecutable("/proc/self/exe"); }

std::optional<std::string> Bundle::infoString(std::string_view key) const {
  const PropertyList* value = info_.find(key);
  if (value == nullptr) return std::nullopt;
  const auto* text = value->getIf<std::string>();
  return text != nullptr ? std::optional<std::string>(*text) : std::nullopt;
}

std::optional<std::string> runningBundleIdentifier() {
  if (const auto bundle = Bundle::main()) {
    auto identifier = bundle->bundleIdentifier();
    // A main bundle without an identifier, or with an empty one, gives absent; the environment is
    // consulted only when no main bundle is found.
    if (identifier && identifier->empty()) identifier.reset();
    return identifier;
  }
  if (const char* identifier = std::getenv("HARBORLIFT_BUNDLE_IDENTIFIER");
      identifier != nullptr && *identifier != '\0') {
    return identifier;
  }
  return std::nullopt;
}

}  // namespace riro::platform
