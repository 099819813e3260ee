// Merging our action into Thunar's uca.xml: whatever the file holds, every action of the
// user's survives the merge, ours is there afterwards, and merging again changes nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/harborlift-finder-sync/ThunarCustomActions.hpp"
#include "tools/harborlift/Command.hpp"

namespace {

const std::string kOurAction = "<action>\n\t<name>Send to Harborlift</name>\n\t" + std::string(harborlift::thunarActionId) +
                               "\n\t<command>'/opt/harborlift-finder-sync' send --selected %F</command>\n</action>";

// The whole <action> elements of `xml` that are not ours.
std::vector<std::string_view> usersActions(std::string_view xml) {
  std::vector<std::string_view> actions;
  constexpr std::string_view open = "<action>", close = "</action>";
  for (std::size_t begin = xml.find(open); begin != std::string_view::npos; begin = xml.find(open, begin + 1)) {
    const std::size_t end = xml.find(close, begin);
    if (end == std::string_view::npos) break;
    const std::string_view element = xml.substr(begin, end + close.size() - begin);
    if (element.find(open, 1) == std::string_view::npos &&
        element.find(harborlift::thunarActionId) == std::string_view::npos) {
      actions.push_back(element);
    }
  }
  return actions;
}

std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  std::string merged;
  try {
    merged = harborlift::mergeThunarAction(xml, kOurAction);
  } catch (const harborlift::ToolError&) {
    return 0;  // refused: the caller leaves the file as it was
  }
  if (merged.find(kOurAction) == std::string::npos) __builtin_trap();
  for (const std::string_view action : usersActions(xml)) {
    if (occurrences(merged, action) < occurrences(xml, action)) __builtin_trap();
  }
  if (harborlift::mergeThunarAction(merged, kOurAction) != merged) __builtin_trap();
  return 0;
}
