// How the backup, restore and snapshot commands print what they found.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/Date.hpp"

namespace harborlift {

using Json = nlohmann::ordered_json;

// One line of JSON; bytes that are not UTF-8 are replaced rather than refused.
std::string dump(const Json& value);

// "1.5 MiB".
std::string humanBytes(double bytes);

// A report's notes as a person reads them: the text, then the summary its restore-access
// marker stands for; never the marker itself. Absent when there is nothing to say.
std::optional<std::string> readableNotes(const std::optional<std::string>& notes);

// --at ISO8601 as nanoseconds since the Unix epoch; ToolError naming it when it is not one.
std::optional<std::int64_t> parseAtOption(const std::optional<std::string>& at);

riro::Date nanosecondsToDate(std::int64_t ns);

// Runs `command`; with `json`, a failure is answered as {"success":false,"error":…} on
// standard output too, with status 2.
int answering(bool json, const std::function<int()>& command);

}  // namespace harborlift
