// Finding a child by name in a folder listing.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/providers/ProviderItem.hpp"

namespace riro::ProviderChildLookup {

// The id of the first folder, in listing order, whose name equals `named`; absent when none
// does. Names compare as whole texts under Unicode canonical equivalence (a precomposed "é"
// equals "e" + U+0301), case-sensitively and without trimming.
std::optional<std::string> firstFolderID(std::string_view named, std::span<const ProviderItem> in);

// The same for files, so a file and a folder of the same name never shadow one another.
std::optional<std::string> firstFileID(std::string_view named, std::span<const ProviderItem> in);

}  // namespace riro::ProviderChildLookup
