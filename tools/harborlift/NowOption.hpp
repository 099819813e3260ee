// The --now option of the commands that compute from the current time.
#pragma once

#include <optional>
#include <string>

#include "base/Date.hpp"
#include "platform/UserDefaults.hpp"

namespace harborlift {

// The instant --now names (ISO 8601 with a zone), or the clock when it was not given. Throws
// ToolError naming the text when it is not such an instant.
riro::Date parseNowOption(const std::optional<std::string>& text);

// The main application's defaults domain, named by its bundle identifier (--app-id). Throws
// ToolError when the identifier cannot name a domain.
riro::platform::PersistentUserDefaults applicationDefaults(const std::string& appId);

}  // namespace harborlift
