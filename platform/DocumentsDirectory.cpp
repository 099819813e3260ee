/*
 * Finds the user's documents directory. It reads the last valid XDG_DOCUMENTS_DIR line of
 * user-dirs.dirs from the configuration directory and falls back to ~/Documents when no line is
 * valid or the line names home itself. parseLine turns each line into a path and
 * userDocumentsDirectory keeps the last one it got.
 */
#include "platform/DocumentsDirectory.hpp"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "platform/UserDirectories.hpp"

namespace riro::platform {
namespace {

std::filesystem::path configDirectory() {
  // An unset, empty or relative XDG_CONFIG_HOME is ignored, because only a value starting with '/'
  // is taken.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
    return config;
  }
  return homeDirectory() / ".config";
}

// The value of one `XDG_DOCUMENTS_DIR="..."` line, resolved against `home`.
std::optional<std::filesystem::path> parseLine(std::string_view line, const std::filesystem::path& home) {
  constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=\"";
  if (!line.starts_with(kKey) || !line.ends_with('"')) return std::nullopt;
  // The closing quote is cut off, so `XDG_DOCUMENTS_DIR="$HOME/Docs"` gives `$HOME/Docs`.
  std::string_view value = line.substr(kKey.size(), line.size() - kKey.size() - 1);
  if (value.starts_with("$HOME")) {
    value.remove_prefix(5);
    if (!value.empty() && value.front() != '/') return std::nullopt;  // "$HOMER" is not home
    while (value.starts_with('/')) value.remove_prefix(1);
    if (value.empty()) return std::nullopt;  // home itself means "no documents directory"
    return home / value;
  }
  if (value.starts_with('/')) return std::filesystem::path(value);
  return std::nullopt;
}

}  // namespace

std::filesystem::path userDocumentsDirectory() {
  const std::filesystem::path home = homeDirectory();
  std::ifstream file(configDirectory() / "user-dirs.dirs");
  std::optional<std::filesystem::path> found;
  // When the file is missing, the stream fails, this loop never runs and `found` stays empty.
  for (std::string line; std::getline(file, line);) {
    if (auto path = parseLine(line, home)) found = std::move(path);  // the last line wins
  }
  // Appending "" adds a trailing separator, so "/home/u" and "/home/u/" normalize equal. This
  // catches home given as an absolute path too.
  if (found && (*found / "").lexically_normal() != (home / "").lexically_normal()) return *found;
  return home / "Documents";
}

}  // namespace riro::platform
