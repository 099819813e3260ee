// Desktop entries: no crash on any file; the first [Desktop Entry] group is what counts, so
// text after it changes nothing; and an Exec line built by quoting arguments splits back into
// exactly those arguments.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DesktopEntry.hpp"

using riro::platform::DesktopEntry;

namespace {

// One argument quoted as an Exec line needs it: double quotes, four characters escaped, and a
// percent sign doubled.
std::string quotedArgument(std::string_view argument) {
  std::string quoted = "\"";
  for (const char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto entry = DesktopEntry::parse(text)) {
    for (const auto& [key, value] : entry->values()) {
      if (key.find('[') != std::string::npos || key.find('\n') != std::string::npos) __builtin_trap();
    }
    const auto extended = DesktopEntry::parse(std::string(text) + "\n[Desktop Action more]\nExec=other\n");
    if (!extended || extended->values() != entry->values()) __builtin_trap();
    if (const auto exec = entry->value("Exec")) (void)DesktopEntry::splitExec(*exec);
  }

  // The input as arguments separated by NUL bytes.
  std::vector<std::string> arguments;
  std::string command;
  for (std::size_t start = 0; start <= size;) {
    const std::size_t end = std::min(text.find('\0', start), size);
    arguments.emplace_back(text.substr(start, end - start));
    command += (command.empty() ? "" : " ") + quotedArgument(arguments.back());
    start = end + 1;
  }
  const auto split = DesktopEntry::splitExec(command);
  if (!split || *split != arguments) __builtin_trap();
  return 0;
}
