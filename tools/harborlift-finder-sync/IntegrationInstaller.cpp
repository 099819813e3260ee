#include "tools/harborlift-finder-sync/IntegrationInstaller.hpp"

#include <fstream>
#include <iterator>

#include "platform/AtomicFile.hpp"
#include "platform/UserDirectories.hpp"
#include "tools/harborlift-finder-sync/IntegrationTemplates.hpp"
#include "tools/harborlift-finder-sync/ThunarCustomActions.hpp"
#include "tools/harborlift/Command.hpp"

namespace harborlift {
namespace {

constexpr std::string_view kPlaceholder = "@HARBORLIFT_FINDER_SYNC@";

std::string replacePlaceholder(std::string_view text, std::string_view replacement) {
  std::string result;
  for (std::size_t at = 0;;) {
    const std::size_t found = text.find(kPlaceholder, at);
    result.append(text.substr(at, found - at));
    if (found == std::string_view::npos) return result;
    result.append(replacement);
    at = found + kPlaceholder.size();
  }
}

// Inside double quotes of a desktop entry's Exec key or a shell script, these four need a
// backslash.
std::string escapeForDoubleQuotes(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// Every action format expands "%" codes in its command; "%%" is a literal percent sign.
std::string escapePercent(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    escaped += c;
    if (c == '%') escaped += '%';
  }
  return escaped;
}

// The program as the first word of an Exec key (Dolphin's desktop entry, Nemo's action). The
// value is read in three steps, so it is written in the reverse order: a key-file string
// (backslash escapes), then arguments (double quotes, a backslash before " ` $ and \), then
// field codes.
std::string execProgram(const std::string& path) {
  std::string value;
  for (const char c : "\"" + escapeForDoubleQuotes(path) + "\"") {
    if (c == '\\') value += '\\';
    value += c;
  }
  return escapePercent(value);
}

std::string shellSingleQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// No action format can carry a line break in its command (a desktop entry would read the rest
// as a key of its own), and XML cannot carry most control characters at all.
void requireExpressible(const std::string& path) {
  for (const char c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == '\x7f') {
      throw ToolError("cannot install the file-manager actions: the program's path \"" + path +
                      "\" holds a line break or another control character, which the action "
                      "files cannot hold; move the program elsewhere");
    }
  }
}

std::string xmlEscaped(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

void install(const std::filesystem::path& file, const std::string& contents, unsigned mode,
             std::vector<std::filesystem::path>& written) {
  try {
    std::filesystem::create_directories(file.parent_path());
    riro::platform::writeFileAtomically(file, contents, mode);
    std::filesystem::permissions(file, static_cast<std::filesystem::perms>(mode));
  } catch (const std::exception& error) {
    throw ToolError("cannot install " + file.string() + ": " + error.what());
  }
  written.push_back(file);
}

}  // namespace

IntegrationLocations IntegrationLocations::forUser() {
  std::filesystem::path config = riro::platform::homeDirectory() / ".config";
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') config = xdg;
  return {riro::platform::userDataDirectory(), config};
}

IntegrationLocations IntegrationLocations::underPrefix(const std::filesystem::path& prefix) {
  return {prefix / ".local" / "share", prefix / ".config"};
}

std::vector<std::filesystem::path> installIntegration(const IntegrationLocations& locations,
                                                      const std::filesystem::path& program) {
  const std::string path = program.string();
  requireExpressible(path);
  std::vector<std::filesystem::path> written;

  install(locations.dataHome / "kio" / "servicemenus" / "harborlift-send.desktop",
          replacePlaceholder(kDolphinServiceMenu, execProgram(path)), 0755, written);
  install(locations.dataHome / "nautilus" / "scripts" / "Send to Harborlift",
          replacePlaceholder(kNautilusScript, escapeForDoubleQuotes(path)), 0755, written);
  install(locations.dataHome / "nemo" / "actions" / "harborlift-send.nemo_action",
          replacePlaceholder(kNemoAction, execProgram(path)), 0644, written);

  const std::filesystem::path uca = locations.configHome / "Thunar" / "uca.xml";
  const std::string action =
      replacePlaceholder(kThunarAction, xmlEscaped(escapePercent(shellSingleQuoted(path))));
  std::string existing;
  std::error_code error;
  if (std::filesystem::exists(uca, error)) {
    std::ifstream in(uca, std::ios::binary);
    if (!in) throw ToolError("cannot read " + uca.string());
    existing.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    existing = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n</actions>\n";
  }
  try {
    install(uca, mergeThunarAction(existing, action), 0644, written);
  } catch (const ToolError& mergeError) {
    throw ToolError(uca.string() + ": " + mergeError.what());
  }
  return written;
}

}  // namespace harborlift
