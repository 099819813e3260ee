// The key under which a local path is recorded in the local-to-remote mapping.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace riro::MappingKey {

// Both paths are normalised first, without looking at the disk (so keys never change with
// what is on it): a leading "~" or "~name" is expanded to the home folder, "." components and
// repeated "/" are removed, ".." is resolved in absolute paths (never above "/") and kept in
// relative ones, and a trailing "/" is dropped; a relative path that would then begin with "~"
// keeps a leading "./", so that a file named "~" never becomes the home folder. Then, with L
// the path and B the root folder:
//
//   no root folder                  L
//   L is B                          "."      or  rootID + "::."
//   L lies inside B (below B + "/") relative  or  rootID + "::" + relative
//   L lies outside B                L        or  rootID + "::" + L (an empty rootID: L alone)
//
// An empty rootID counts as given except in the last row. Paths compare under Unicode
// canonical equivalence, case-sensitively; the relative part keeps the path's own spelling.
// Root "/" contains nothing: its prefix would be "//".
std::string computeKey(std::string_view localPath, std::optional<std::string_view> relativeTo,
                       std::optional<std::string_view> rootID);

}  // namespace riro::MappingKey
