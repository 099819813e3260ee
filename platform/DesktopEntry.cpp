/*
 * Reads the [Desktop Entry] group of a desktop file into a sorted key map, and splits an Exec
 * value into arguments. readFile caps how many bytes it reads and passes the text to parse, which
 * trims each line and stops at the first group header after the wanted one. Values pass through
 * unescapeValue, which keeps unknown escapes so that splitExec can still apply the quoting rules
 * to the result.
 */
#include "platform/DesktopEntry.hpp"

#include <fstream>

namespace riro::platform {
namespace {

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  // Blank-only text gives an empty view; for "  a b\t" first is 2 and the last non-blank is 4, so
  // the substring is "a b".
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The escapes every string value may hold; others are kept for the Exec rules to read.
std::string unescapeValue(std::string_view value) {
  std::string result;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A backslash that ends the value has nothing to escape and is copied as it stands.
    if (value[i] != '\\' || i + 1 == value.size()) {
      result += value[i];
      continue;
    }
    switch (const char next = value[++i]) {
      case 's': result += ' '; break;
      case 'n': result += '\n'; break;
      case 't': result += '\t'; break;
      case 'r': result += '\r'; break;
      case '\\': result += '\\'; break;
      default:
        result += '\\';
        result += next;
    }
  }
  return result;
}

}  // namespace

std::optional<DesktopEntry> DesktopEntry::parse(std::string_view text) {
  DesktopEntry entry;
  bool inGroup = false;
  bool found = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without a final newline, end is npos and the rest of the text is consumed, which ends the
    // loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trimmed(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Any header after the wanted group ends parsing, so later groups, a second [Desktop Entry]
      // among them, are never read; headers before it only reset inGroup.
      if (inGroup) break;
      inGroup = found = line == "[Desktop Entry]";
      continue;
    }
    if (!inGroup) continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = trimmed(line.substr(0, equals));
    if (key.find('[') != std::string_view::npos) continue;  // a translation
    // emplace leaves an existing key untouched, which is how the first of repeated keys wins.
    entry.values_.emplace(key, unescapeValue(trimmed(line.substr(equals + 1))));
  }
  if (!found) return std::nullopt;
  return entry;
}

std::optional<DesktopEntry> DesktopEntry::readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(maxBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(maxBytes + 1));
  // A short read sets failbit and eofbit, so only bad() marks an error; reading one byte past
  // maxBytes lets a count above it show the file is too large.
  if (in.bad() || static_cast<std::size_t>(in.gcount()) > maxBytes) return std::nullopt;
  text.resize(static_cast<std::size_t>(in.gcount()));
  return parse(text);
}

std::optional<std::string_view> DesktopEntry::value(std::string_view key) const {
  const auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::vector<std::string>> DesktopEntry::splitExec(std::string_view command) {
  std::vector<std::string> arguments;
  std::string current;
  bool inArgument = false;
  bool inQuotes = false;
  bool hadFieldCode = false;
  const auto finish = [&] {
    // An argument made only of field codes is dropped, but a quoted empty one is kept: `a %f ""
    // b%f` yields a, "", b.
    if (inArgument && !(current.empty() && hadFieldCode)) arguments.push_back(current);
    current.clear();
    inArgument = hadFieldCode = false;
  };
  for (std::size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (!inQuotes && (c == ' ' || c == '\t' || c == '\n')) {
      finish();
      continue;
    }
    inArgument = true;
    if (c == '"') {
      inQuotes = !inQuotes;
    } else if (c == '\\' && inQuotes && i + 1 < command.size() &&
               std::string_view("\"`$\\").find(command[i + 1]) != std::string_view::npos) {
      current += command[++i];
    } else if (c == '%') {
      if (i + 1 < command.size() && command[i + 1] == '%') {
        current += '%';
      } else {
        hadFieldCode = true;
      }
      ++i;  // the code's letter; a lone trailing % just ends the line
    } else {
      current += c;
    }
  }
  // An unterminated quote rejects the whole command rather than returning what was split so far.
  if (inQuotes) return std::nullopt;
  finish();
  return arguments;
}

}  // namespace riro::platform
