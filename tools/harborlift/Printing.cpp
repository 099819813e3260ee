/*
 * Formats values for the commands' output: JSON on one line, byte counts in binary units, report
 * notes without their restore-access markers, and ISO 8601 options as epoch nanoseconds.
 */
#include "tools/harborlift/Printing.hpp"

#include <cstdio>
#include <iostream>

#include "core/reports/RestoreAccessReportFormatting.hpp"
#include "platform/DateFormatting.hpp"
#include "tools/harborlift/Command.hpp"

namespace harborlift {

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string humanBytes(double bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  // Divides by 1024 until below it or at TiB: 1536 gives "1.5 KiB", and anything beyond stays in
  // TiB.
  while (bytes >= 1024 && unit < 4) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  // Plain bytes print whole, e.g. "512 B"; larger units keep one decimal.
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
  return text;
}

std::optional<std::string> readableNotes(const std::optional<std::string>& notes) {
  if (!notes) return std::nullopt;
  namespace Formatting = riro::RestoreAccessReportFormatting;
  std::string text = *notes;
  for (const std::string_view marker : {Formatting::allSkippedMarker, Formatting::partialMarkerPrefix}) {
    // Erases from the marker's first occurrence to the end of the text; the summary is then built
    // from the untouched notes.
    if (const auto at = text.find(marker); at != std::string::npos) text.erase(at);
  }
  if (const auto summary = Formatting::reportsSummary(*notes)) text += (text.empty() ? "" : " ") + *summary;
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::int64_t> parseAtOption(const std::optional<std::string>& at) {
  if (!at) return std::nullopt;
  const auto date = riro::platform::DateFormatting::parseIso8601(*at);
  if (!date) throw ToolError("--at: not an ISO 8601 date and time: " + *at);
  return static_cast<std::int64_t>(date->unixSeconds() * 1e9);
}

riro::Date nanosecondsToDate(std::int64_t ns) { return riro::Date::fromUnixSeconds(static_cast<double>(ns) / 1e9); }

int answering(bool json, const std::function<int()>& command) {
  // Without json, exceptions propagate to the caller unchanged.
  if (!json) return command();
  try {
    return command();
  } catch (const std::exception& error) {
    std::cout << dump({{"success", false}, {"error", error.what()}}) << "\n";
    return kFailure;
  }
}

}  // namespace harborlift
