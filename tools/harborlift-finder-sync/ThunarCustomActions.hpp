// Thunar's custom actions file (uca.xml): our action merged in among the user's own.
#pragma once

#include <string>
#include <string_view>

namespace harborlift {

// What marks our action in uca.xml.
inline constexpr std::string_view thunarActionId = "<unique-id>com.quillbeam.Harborlift.send</unique-id>";

// `ucaXml` with `action` (one whole <action> element) in place of the first earlier action of
// ours, or added before the closing </actions>. Every other <action> element is kept as it
// was. Throws ToolError when our earlier action is not one whole <action> element (its
// replacement could take the user's actions with it), or there is no </actions> to add to
// outside every action.
std::string mergeThunarAction(std::string_view ucaXml, std::string_view action);

}  // namespace harborlift
