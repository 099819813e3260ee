// Which kind of run produced a backup report.
#pragma once

#include <optional>
#include <string_view>

namespace riro {

// The string value is the kind's identity and its JSON form. `export` is a C++ keyword, hence
// the trailing underscore of that one case; its string is "export".
enum class ReportKind { backup, restore, export_, deletion };

std::string_view toString(ReportKind kind);

// Exact and case-sensitive: "Backup" is no kind.
std::optional<ReportKind> reportKindFromString(std::string_view text);

}  // namespace riro
