// harborlift launch-agent write | read | remove: the property-list files of scheduled runs.
#include <charconv>
#include <iostream>
#include <map>
#include <memory>

#include <nlohmann/json.hpp>

#include "base/Base64.hpp"
#include "core/scheduling/LaunchAgentHelper.hpp"
#include "core/scheduling/LaunchAgentTestHelper.hpp"
#include "platform/DateFormatting.hpp"
#include "platform/UserDirectories.hpp"
#include "tools/harborlift/Command.hpp"
#include "tools/harborlift/OptionChecks.hpp"

namespace harborlift {
namespace {

using riro::platform::PropertyList;
using Json = nlohmann::ordered_json;

// The calendar fields the service manager knows, with their ranges. Anything else would be
// ignored by it and leave the agent firing far more often than meant, so it is refused here.
struct CalendarField {
  std::int64_t lowest;
  std::int64_t highest;
};
// Built once on first use; std::map keeps the five keys in sorted order. Keys are case-sensitive,
// so "hour" is not found.
const std::map<std::string, CalendarField>& calendarFields() {
  static const std::map<std::string, CalendarField> fields = {
      {"Minute", {0, 59}}, {"Hour", {0, 23}}, {"Day", {1, 31}}, {"Weekday", {0, 7}}, {"Month", {1, 12}}};
  return fields;
}

// Each entry is "KEY=N" and adds one key to the returned map. An empty list gives an empty map,
// which runWrite turns into no calendar at all.
std::map<std::string, std::int64_t> parseCalendar(const std::vector<std::string>& entries) {
  std::map<std::string, std::int64_t> calendar;
  for (const auto& entry : entries) {
    const auto bad = [&entry](const std::string& why) {
      return ToolError("--calendar \"" + entry + "\": " + why);
    };
    const std::size_t equals = entry.find('=');
    if (equals == std::string::npos) throw bad("expected KEY=N");
    const std::string key = entry.substr(0, equals);
    // Split at the first "=", so "Hour=3=4" leaves "3=4", which the end check below refuses.
    const std::string_view number = std::string_view(entry).substr(equals + 1);
    const auto field = calendarFields().find(key);
    if (field == calendarFields().end()) {
      throw bad("unknown key \"" + key + "\" (use Minute, Hour, Day, Weekday or Month)");
    }
    std::int64_t value = 0;
    // from_chars accepts a leading "-" but no "+" or spaces. "Day=" fails the emptiness test,
    // "Day=x" the error test and "Day=3x" the end test.
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (number.empty() || error != std::errc() || end != number.data() + number.size()) {
      throw bad("\"" + std::string(number) + "\" is not a whole number");
    }
    // Both bounds are inclusive: Minute=59 passes, while Minute=60 gives "Minute must be 0 to 59".
    if (value < field->second.lowest || value > field->second.highest) {
      throw bad(key + " must be " + std::to_string(field->second.lowest) + " to " +
                std::to_string(field->second.highest));
    }
    // A repeated key is an error rather than a silent overwrite, so "Hour=3" then "Hour=4" is
    // refused.
    if (!calendar.emplace(key, value).second) throw bad(key + " is given twice");
  }
  return calendar;
}

std::filesystem::path defaultAgentsDirectory(const std::filesystem::path& home) {
  return home / "Library" / "LaunchAgents";
}

struct WriteOptions {
  std::string bundleId;
  std::optional<std::filesystem::path> dir;
  std::optional<std::string> home;
  bool runAtLoad = false;
  std::optional<std::int64_t> interval;
  std::vector<std::string> calendar;
  std::vector<std::string> command;
};

int runWrite(const WriteOptions& options) {
  // `required` only demands that --bundle-id appears, so an empty value has to be refused here.
  if (options.bundleId.empty()) throw ToolError("--bundle-id must not be empty");
  // One home serves both the log paths and the default agent directory, so --home alone moves
  // both. When --dir is given, --home changes only the logs.
  const std::string home = options.home.value_or(riro::platform::homeDirectory().string());
  const auto calendar = parseCalendar(options.calendar);
  // A missing --interval is passed on empty. The calendar is passed only when it has keys, so the
  // test finds neither StartInterval nor StartCalendarInterval when both are left out.
  const auto file = riro::LaunchAgentTestHelper::writePlistFile(
      options.bundleId, options.command, options.dir.value_or(defaultAgentsDirectory(home)),
      options.runAtLoad, options.interval,
      calendar.empty() ? std::nullopt : std::optional(calendar), home);
  std::cout << file.string() << "\n";
  return kDone;
}

// Maps each property-list type onto JSON: dates become ISO 8601 texts and data becomes base64,
// while arrays and dictionaries are converted item by item through recursion.
Json toJson(const PropertyList& value) {
  switch (value.type()) {
    case PropertyList::Type::string: return *value.getIf<std::string>();
    case PropertyList::Type::boolean: return *value.getIf<bool>();
    case PropertyList::Type::integer: return *value.getIf<std::int64_t>();
    case PropertyList::Type::real: return *value.getIf<double>();
    case PropertyList::Type::date:
      return riro::platform::DateFormatting::iso8601(*value.getIf<riro::Date>());
    case PropertyList::Type::data: return riro::encodeBase64(*value.getIf<PropertyList::Data>());
    case PropertyList::Type::array: {
      Json array = Json::array();
      for (const auto& item : *value.getIf<PropertyList::Array>()) array.push_back(toJson(item));
      return array;
    }
    case PropertyList::Type::dictionary: {
      Json object = Json::object();
      for (const auto& [key, item] : *value.getIf<PropertyList::Dictionary>()) object[key] = toJson(item);
      return object;
    }
  }
  // Only a type value outside the cases above reaches this line, and it becomes JSON null.
  return nullptr;
}

// One "key: value" line per scalar; arrays and dictionaries open an indented block.
void printText(const PropertyList& value, const std::string& indent) {
  // Strings print bare, without JSON quotes; other scalars print in JSON form, such as true, 3 or
  // 1.5.
  const auto scalar = [](const PropertyList& item) {
    const Json json = toJson(item);
    return json.is_string() ? json.get<std::string>() : json.dump();
  };
  if (const auto* array = value.getIf<PropertyList::Array>()) {
    for (const auto& item : *array) {
      // A nested container gets a bare "-" line, and its items follow two spaces deeper.
      if (item.getIf<PropertyList::Array>() || item.getIf<PropertyList::Dictionary>()) {
        std::cout << indent << "-\n";
        printText(item, indent + "  ");
      } else {
        std::cout << indent << "- " << scalar(item) << "\n";
      }
    }
  } else if (const auto* dictionary = value.getIf<PropertyList::Dictionary>()) {
    for (const auto& [key, item] : *dictionary) {
      if (item.getIf<PropertyList::Array>() || item.getIf<PropertyList::Dictionary>()) {
        // A key holding a container prints "Key:" alone, with the contents indented below:
        // "ProgramArguments:\n  - /opt/bin/harborlift".
        std::cout << indent << key << ":\n";
        printText(item, indent + "  ");
      } else {
        std::cout << indent << key << ": " << scalar(item) << "\n";
      }
    }
  } else {
    // Reached only for a scalar at the top, or for a scalar inside a nested call.
    std::cout << indent << scalar(value) << "\n";
  }
}

struct ReadOptions {
  std::filesystem::path file;
  bool json = false;
};

int runRead(const ReadOptions& options) {
  riro::LaunchAgentHelper::Dictionary agent;
  // Reader errors are rethrown as ToolError prefixed with the file path, for example "list.plist:
  // Invalid plist format or content.", and end with status 2.
  try {
    agent = riro::LaunchAgentHelper::readPlist(options.file);
  } catch (const riro::LaunchAgentHelperError& error) {
    throw ToolError(options.file.string() + ": " + error.what());
  }
  // Wrapped as one PropertyList so the same toJson and printText walk the whole dictionary.
  const PropertyList value(std::move(agent));
  if (options.json) {
    // Indented by two spaces per level, unlike the single-line JSON of the other commands.
    std::cout << toJson(value).dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
  } else {
    printText(value, "");
  }
  return kDone;
}

struct RemoveOptions {
  std::string bundleId;
  std::optional<std::filesystem::path> dir;
};

int runRemove(const RemoveOptions& options) {
  // remove has no --home, so its default directory always comes from the platform's home
  // directory.
  const auto dir = options.dir.value_or(defaultAgentsDirectory(riro::platform::homeDirectory()));
  const bool removed = riro::LaunchAgentTestHelper::removePlistFile(options.bundleId, dir);
  std::cout << (removed ? "removed" : "absent") << "\n";
  // Nothing to remove is not an error: it prints "absent" with status 1, the same result code as
  // "none" elsewhere.
  return removed ? kDone : kNoResult;
}

}  // namespace

void addLaunchAgentCommands(CLI::App& app, CommandAction& selected) {
  CLI::App* group = app.add_subcommand(
      "launch-agent", "Write, read and remove the launch-agent property lists of scheduled backups.");
  group->require_subcommand(1);

  auto write = std::make_shared<WriteOptions>();
  CLI::App* writeCommand = group->add_subcommand(
      "write",
      "Write <DIR>/<ID>.backup.plist (mode 0644) for a scheduled run of PROGRAM and print its path. "
      "Logs go to <HOME>/Library/Logs/<ID>-backup.log and .err.");
  writeCommand->add_option("--bundle-id", write->bundleId, "bundle identifier naming the agent")->required();
  writeCommand->add_option("--dir", write->dir,
                           "directory of the agent file, created if missing "
                           "(default: <HOME>/Library/LaunchAgents)");
  writeCommand->add_option("--home", write->home, "home directory for the log paths (default: $HOME)");
  writeCommand->add_flag("--run-at-load", write->runAtLoad, "also start the program when the agent loads");
  writeCommand->add_option("--interval", write->interval, "seconds between starts (0 or more)")
      ->check(wholeNumberRange(0, static_cast<std::int64_t>(kMaxSeconds)));
  writeCommand->add_option("--calendar", write->calendar,
                           "start at a calendar time: KEY=N with KEY one of Minute, Hour, Day, "
                           "Weekday, Month; repeat for several keys")
      ->allow_extra_args(false);
  // Collects the words after "--", so the program's own options such as "--all" are not parsed as
  // options of this command.
  writeCommand->add_option("program", write->command, "after --: the program path and its arguments")
      ->required();
  writeCommand->callback([write, &selected] { selected = [write] { return runWrite(*write); }; });

  auto read = std::make_shared<ReadOptions>();
  CLI::App* readCommand = group->add_subcommand(
      "read",
      "Print the dictionary of a launch-agent file (XML or binary property list). With --json: "
      "one JSON object, dates as ISO 8601 texts and data as base64.");
  readCommand->add_option("file", read->file, "the property-list file")->required();
  readCommand->add_flag("--json", read->json, "print JSON");
  readCommand->callback([read, &selected] { selected = [read] { return runRead(*read); }; });

  auto remove = std::make_shared<RemoveOptions>();
  CLI::App* removeCommand = group->add_subcommand(
      "remove",
      "Remove <DIR>/<ID>.backup.plist; print \"removed\", or \"absent\" (status 1) when there was "
      "none.");
  removeCommand->add_option("--bundle-id", remove->bundleId, "bundle identifier naming the agent")
      ->required();
  removeCommand->add_option("--dir", remove->dir,
                            "directory of the agent file (default: $HOME/Library/LaunchAgents)");
  removeCommand->callback([remove, &selected] { selected = [remove] { return runRemove(*remove); }; });
}

}  // namespace harborlift
