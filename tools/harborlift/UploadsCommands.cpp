// harborlift uploads probe | valid-session-url | attempts | last-failure | increment | reset |
// should-reconcile: resumable-session probes and the failed-attempt bookkeeping of the uploads
// store, as the main application reconciles interrupted uploads.
#include <cmath>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/transfers/ReconciliationHelpers.hpp"
#include "platform/DateFormatting.hpp"
#include "platform/RunBlocking.hpp"
#include "platform/Url.hpp"
#include "tools/harborlift/Command.hpp"
#include "tools/harborlift/OptionChecks.hpp"
#include "tools/harborlift/NowOption.hpp"

namespace harborlift {
namespace {

namespace R = riro::ReconciliationHelpers;
namespace constants = riro::RiroVarudozadiConstants;

// --timeout, --retries and --fallback are mutually exclusive; the exclusions are set where the
// options are added.
struct ProbeOptions {
  std::string url;
  std::int64_t total = 0;
  std::optional<double> timeout;
  std::optional<std::int64_t> retries;
  bool fallback = false;
  bool json = false;
};

// Validates the URL and timeout, then runs exactly one kind of probe and waits for it through
// runBlocking. It prints the offset, or "none" when there is no offset, and the status is kDone
// only when an offset was found.
int runProbe(const ProbeOptions& options) {
  const auto url = riro::platform::Url::parse(options.url);
  // Both unparsable text and a non-http scheme end here; the tests expect status 2 for a file URL
  // and for an empty one.
  if (!url || !url->isHttp()) throw ToolError("URL: \"" + options.url + "\" is not an http or https address");
  // The negated test also rejects NaN, because every comparison with NaN is false.
  if (options.timeout && !(std::isfinite(*options.timeout) && *options.timeout > 0)) {
    throw ToolError("--timeout: not a positive number of seconds: " + std::to_string(*options.timeout));
  }
  std::optional<std::int64_t> offset;
  // Because of the option exclusions, at most one of these branches has options of its own. The
  // timeout, or its default, is used only by the plain probe.
  if (options.fallback) {
    offset = riro::platform::runBlocking(R::probeResumableSessionFallback(options.url, options.total));
  } else if (options.retries) {
    offset = riro::platform::runBlocking(R::probeResumableSessionWithRetries(options.url, options.total, *options.retries));
  } else {
    offset = riro::platform::runBlocking(R::probeResumableSessionSync(
        options.url, options.total, options.timeout.value_or(constants::defaultProbeTimeoutSeconds)));
  }
  if (options.json) {
    std::cout << nlohmann::json{{"offset", offset ? nlohmann::json(*offset) : nlohmann::json(nullptr)}}.dump() << "\n";
  } else {
    std::cout << (offset ? std::to_string(*offset) : "none") << "\n";
  }
  return offset ? kDone : kNoResult;
}

// cap and ttl are read only by should-reconcile; now is registered only for the commands added
// with `withNow`.
struct StoreOptions {
  std::filesystem::path store;
  std::string path;
  std::optional<std::string> now;
  std::int64_t cap = constants::defaultReconRetryCap;
  double ttl = constants::defaultReconTTLSeconds;
};

// "none" goes with kNoResult, so a script can test the exit status instead of reading the output.
int printOrNone(const std::optional<std::string>& result) {
  std::cout << result.value_or("none") << "\n";
  return result ? kDone : kNoResult;
}

// A false result also exits with kNoResult, which the tests see as status 1.
int printBoolean(bool value) {
  std::cout << (value ? "true" : "false") << "\n";
  return value ? kDone : kNoResult;
}

std::optional<std::string> text(std::optional<std::int64_t> count) {
  return count ? std::optional(std::to_string(*count)) : std::nullopt;
}

// Adds a subcommand taking --store FILE and PATH; `withNow` adds --now for those that change
// or judge by the clock.
CLI::App* addStoreCommand(CLI::App& uploads, const std::string& name, const std::string& description,
                          const std::shared_ptr<StoreOptions>& options, bool withNow) {
  CLI::App* command = uploads.add_subcommand(name, description);
  command->add_option("--store", options->store, "the uploads store (JSON), e.g. <app support>/RiroVarudozadi/uploads.json")
      ->required();
  command->add_option("PATH", options->path, "the local file path the entry is kept under")->required();
  if (withNow) command->add_option("--now", options->now, "the current time, ISO 8601 with a zone (default: the clock)");
  return command;
}

}  // namespace

void addUploadsCommands(CLI::App& app, CommandAction& selected) {
  CLI::App* uploads = app.add_subcommand(
      "uploads", "Probe interrupted resumable uploads and keep count of failed reconciliation attempts.");
  // Running "uploads" alone is a parse error. This minimum is what unknownSubcommandMessage checks
  // before naming a mistyped word.
  uploads->require_subcommand(1);

  auto probe = std::make_shared<ProbeOptions>();
  CLI::App* probeCommand = uploads->add_subcommand(
      "probe", "Ask an upload session how much it holds: print the next byte offset, or none (status 1).");
  probeCommand->add_option("URL", probe->url, "the session address (http or https)")->required();
  probeCommand->add_option("--total", probe->total, "total size of the upload in bytes")
      ->required()
      ->check(wholeNumberRange(0, kMaxCount));
  auto* timeout = probeCommand->add_option("--timeout", probe->timeout, "time-out of the probe in seconds (default 10)")
                      ->check(secondsRange());
  auto* retries = probeCommand->add_option("--retries", probe->retries,
                                           "up to N probes of 10 s, waiting 0.2 s x 2^attempt (+10-20%) after each failure")
                      ->check(wholeNumberRange(1, 1000));
  auto* fallback = probeCommand->add_flag("--fallback", probe->fallback,
                                          "ask with GET bytes=0-0 instead: 0 when the session address is still served");
  // The exclusions are pairwise: retries with fallback, and timeout with each of the other two.
  retries->excludes(fallback);
  timeout->excludes(retries)->excludes(fallback);
  probeCommand->add_flag("--json", probe->json, "print {\"offset\": N} or {\"offset\": null}");
  probeCommand->callback([probe, &selected] { selected = [probe] { return runProbe(*probe); }; });

  auto validURL = std::make_shared<std::string>();
  CLI::App* validCommand = uploads->add_subcommand(
      "valid-session-url", "Print true when URL looks like a resumable session address (https, a host, 20+ characters).");
  validCommand->add_option("URL", *validURL, "the text to judge")->required();
  validCommand->callback([validURL, &selected] {
    selected = [validURL] { return printBoolean(R::isLikelyValidSessionURL(*validURL)); };
  });

  auto attempts = std::make_shared<StoreOptions>();
  addStoreCommand(*uploads, "attempts", "Print the failed attempts counted for PATH, or none (status 1).", attempts, false)
      ->callback([attempts, &selected] {
        // A missing store or entry yields nullopt, which prints as "none".
        selected = [attempts] { return printOrNone(text(R::getFailedAttempts(attempts->store, attempts->path))); };
      });

  auto lastFailure = std::make_shared<StoreOptions>();
  addStoreCommand(*uploads, "last-failure", "Print when the last failure for PATH was counted, or none (status 1).",
                  lastFailure, false)
      ->callback([lastFailure, &selected] {
        selected = [lastFailure] {
          const auto date = R::getLastFailedAttempt(lastFailure->store, lastFailure->path);
          // For example "2024-03-01T12:00:00Z", as the tests expect.
          return printOrNone(date ? std::optional(riro::platform::DateFormatting::iso8601(*date)) : std::nullopt);
        };
      });

  auto increment = std::make_shared<StoreOptions>();
  addStoreCommand(*uploads, "increment",
                  "Count one more failure for PATH and print the new count; none (status 1) when the store or "
                  "entry is missing.",
                  increment, true)
      ->callback([increment, &selected] {
        selected = [increment] {
          // Without --now, parseNowOption falls back to the clock, as the option's help says.
          const riro::Date now = parseNowOption(increment->now);
          return printOrNone(text(R::incrementFailedAttempts(increment->store, increment->path, now)));
        };
      });

  auto reset = std::make_shared<StoreOptions>();
  addStoreCommand(*uploads, "reset", "Set the failed attempts of PATH to 0 (the last failure date stays).", reset, true)
      ->callback([reset, &selected] {
        selected = [reset] {
          // The status is kDone whatever the store holds.
          R::resetFailedAttempts(reset->store, reset->path, parseNowOption(reset->now));
          return kDone;
        };
      });

  auto should = std::make_shared<StoreOptions>();
  CLI::App* shouldCommand = addStoreCommand(
      *uploads, "should-reconcile",
      "Print true (status 0) when PATH may be reconciled now, false (status 1) while it is left alone; a count "
      "whose time to live has passed is reset.",
      should, true);
  // capture_default_str makes the help show the defaults taken from the constants.
  shouldCommand->add_option("--cap", should->cap, "failures before the file is left alone")->capture_default_str();
  shouldCommand->add_option("--ttl", should->ttl, "seconds after the last failure before trying again")
      ->capture_default_str();
  shouldCommand->callback([should, &selected] {
    selected = [should] {
      const riro::Date now = parseNowOption(should->now);
      // The judgement can also write to the store: a count whose time to live has passed is reset.
      return printBoolean(R::shouldAttemptReconciliation(should->store, should->path, should->cap, should->ttl, now));
    };
  });
}

}  // namespace harborlift
