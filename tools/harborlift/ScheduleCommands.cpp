// harborlift schedule next: when the scheduler's settings say the next automatic backup is due.
#include <iostream>
#include <memory>

#include <nlohmann/json.hpp>

#include "core/handoff/RiroVarudozadiConstants.hpp"
#include "core/scheduling/NextBackupDateProvider.hpp"
#include "platform/DateFormatting.hpp"
#include "platform/UserDefaults.hpp"
#include "tools/harborlift/Command.hpp"
#include "tools/harborlift/NowOption.hpp"

namespace harborlift {
namespace {

namespace Formatting = riro::platform::DateFormatting;
using Json = nlohmann::ordered_json;

struct NextOptions {
  std::string appId = std::string(riro::RiroVarudozadiConstants::defaultBundleIdentifier);
  std::optional<std::string> now;
  bool json = false;
};

int runNext(const NextOptions& options) {
  const riro::Date now = parseNowOption(options.now);
  const auto defaults = applicationDefaults(options.appId);
  const auto calendar = riro::platform::Calendar::current();
  const auto next = riro::NextBackupDateProvider::nextBackupDate(defaults, now, calendar);
  if (options.json) {
    Json result;
    result["utc"] = next ? Json(Formatting::iso8601(*next)) : Json(nullptr);
    result["local"] = next ? Json(Formatting::mediumDateShortTime(*next, calendar)) : Json(nullptr);
    std::cout << result.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
  } else if (next) {
    std::cout << "utc: " << Formatting::iso8601(*next) << "\n"
              << "local: " << Formatting::mediumDateShortTime(*next, calendar) << "\n";
  } else {
    std::cout << "none\n";
  }
  return next ? kDone : kNoResult;
}

}  // namespace

void addScheduleCommands(CLI::App& app, CommandAction& selected) {
  CLI::App* schedule = app.add_subcommand("schedule", "Ask the scheduler's settings about automatic backups.");
  schedule->require_subcommand(1);

  auto next = std::make_shared<NextOptions>();
  CLI::App* nextCommand = schedule->add_subcommand(
      "next", "Print the next scheduled backup in UTC (ISO 8601) and local time, or \"none\" (status 1).");
  nextCommand
      ->add_option("--app-id", next->appId,
                   "main application's bundle identifier, whose defaults domain holds the settings")
      ->capture_default_str();
  nextCommand->add_option("--now", next->now, "compute as of this ISO 8601 instant (default: the clock)");
  nextCommand->add_flag("--json", next->json, "print {\"utc\": ..., \"local\": ...} (nulls for none)");
  nextCommand->callback([next, &selected] { selected = [next] { return runNext(*next); }; });
}

}  // namespace harborlift
