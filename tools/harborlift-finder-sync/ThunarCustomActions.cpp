#include "tools/harborlift-finder-sync/ThunarCustomActions.hpp"

#include "tools/harborlift/Command.hpp"

namespace harborlift {

std::string mergeThunarAction(std::string_view ucaXml, std::string_view action) {
  std::string xml(ucaXml);
  if (const auto id = xml.find(thunarActionId); id != std::string::npos) {
    const auto begin = xml.rfind("<action>", id);
    const auto end = xml.find("</action>", id);
    // The span replaced must be our element alone: an end tag before our id, or a start tag
    // after it, means the tags found belong to the user's actions around ours.
    if (begin == std::string::npos || end == std::string::npos || xml.find("</action>", begin) < id ||
        xml.find("<action>", id) < end) {
      throw ToolError("an earlier Harborlift action in uca.xml is not a whole <action> element");
    }
    return xml.replace(begin, end + std::string_view("</action>").size() - begin, action);
  }
  const auto close = xml.rfind("</actions>");
  if (close == std::string::npos) throw ToolError("uca.xml has no </actions> to add to");
  // Text that only looks like the end of the list, inside an action, is no place for ours.
  if (const auto open = xml.rfind("<action>", close); open != std::string::npos && xml.find("</action>", open) > close) {
    throw ToolError("the last </actions> in uca.xml lies inside an <action> element");
  }
  return xml.insert(close, std::string(action) + "\n");
}

}  // namespace harborlift
