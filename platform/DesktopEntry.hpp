// Freedesktop desktop entries (".desktop" files), as far as opening an application needs them.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace riro::platform {

// The unlocalised keys of an entry's first [Desktop Entry] group, values unescaped (\s \n \t
// \r \\; other escapes are kept for the Exec rules). Blank lines, comments and translations
// ("Name[de]=") are skipped; keys and values are trimmed of blanks; the first of repeated keys
// wins.
class DesktopEntry {
 public:
  // Desktop entries are a few kilobytes; anything far larger is not one.
  static constexpr std::size_t maxBytes = 1 << 20;

  // Absent when the text has no [Desktop Entry] group.
  static std::optional<DesktopEntry> parse(std::string_view text);
  // Absent also when the file cannot be read or is larger than maxBytes.
  static std::optional<DesktopEntry> readFile(const std::filesystem::path& file);

  std::optional<std::string_view> value(std::string_view key) const;
  const std::map<std::string, std::string, std::less<>>& values() const { return values_; }

  // Splits an Exec value into arguments: blanks separate them, double quotes group them (with
  // \" \` \$ \\ escaped inside), %% is a percent sign and every other field code is dropped, an
  // argument that held only field codes with it. Absent for an unterminated quote.
  static std::optional<std::vector<std::string>> splitExec(std::string_view command);

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace riro::platform
