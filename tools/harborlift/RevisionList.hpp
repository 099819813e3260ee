// The revisions `harborlift revisions prune-plan` reads: a JSON array of
// {"id", "modifiedTime"?, "size"?, "keepForever"?}, as a back end lists them.
#pragma once

#include <string_view>
#include <vector>

#include "core/providers/RevisionMetadata.hpp"

namespace harborlift {

// The revisions in `text`, in order. The first bad element fails the whole input (ToolError
// naming it), so no plan is made from a half-read list.
std::vector<riro::RevisionMetadata> parseRevisionList(std::string_view text);

}  // namespace harborlift
