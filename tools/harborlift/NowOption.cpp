/*
 * Turns the --now and --app-id texts into a date and a defaults domain, failing with ToolError
 * messages that name the option; an absent --now reads the clock at each call.
 */
#include "tools/harborlift/NowOption.hpp"

#include <stdexcept>

#include "platform/DateFormatting.hpp"
#include "tools/harborlift/Command.hpp"

namespace harborlift {

riro::Date parseNowOption(const std::optional<std::string>& text) {
  if (!text) return riro::Date::now();
  const auto parsed = riro::platform::DateFormatting::parseIso8601(*text);
  if (!parsed) {
    throw ToolError("--now: not an ISO 8601 date and time with a zone, such as 2026-05-01T09:30:00Z: \"" + *text +
                    "\"");
  }
  return *parsed;
}

riro::platform::PersistentUserDefaults applicationDefaults(const std::string& appId) {
  try {
    return riro::platform::PersistentUserDefaults(appId);
  } catch (const std::invalid_argument& error) {
    throw ToolError(std::string("--app-id: ") + error.what());
  }
}

}  // namespace harborlift
