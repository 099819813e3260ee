// The uploads store: every failed-attempt increment that was acknowledged is counted, the file
// always parses, and the keys the increments do not own stay as they were.
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "core/transfers/ReconciliationHelpers.hpp"
#include "testing/crash/CrashWriters.hpp"

namespace riro::testing {
namespace {

namespace fs = std::filesystem;
namespace Helpers = ReconciliationHelpers;

// Operation n increments entry n % 4, so entries are incremented many times within a run.
constexpr std::int64_t kEntries = 4;

fs::path storeFile(const fs::path& directory) { return directory / Helpers::storeFileName; }

// Operation n counts a failure of entry n % kEntries.
std::string entryFor(std::int64_t number) { return "/srv/crash/file" + std::to_string(number % kEntries); }

}  // namespace

CrashWriter uploadsIncrementWriter() {
  CrashWriter writer;
  writer.name = "uploads store increment";
  // Gives each entry a known session URL and zero failed attempts, plus a timestamp. The check
  // compares the URLs against these values.
  writer.prepare = [](const fs::path& directory) {
    nlohmann::ordered_json uploads = nlohmann::ordered_json::object();
    for (std::int64_t entry = 0; entry < kEntries; ++entry) {
      uploads[entryFor(entry)] = {{"sessionURL", "https://uploads.example/" + std::to_string(entry)},
                                  {"failedAttempts", 0}};
    }
    const nlohmann::ordered_json store = {{"uploads", uploads}, {"timestamp", "2026-01-01T00:00:00Z"}};
    // The temporary stream writes the whole dump and closes at the end of the statement.
    std::ofstream(storeFile(directory)) << store.dump(2);
  };
  writer.run = [](const fs::path& directory, std::int64_t first, const auto& acknowledge) {
    for (std::int64_t number = first; number < first + kOperationsPerRun; ++number) {
      // A false return is not an outcome of a kill, so it is thrown as an error instead of being
      // acknowledged.
      if (!Helpers::incrementFailedAttempts(storeFile(directory), entryFor(number))) {
        throw std::runtime_error("an increment failed without a crash");
      }
      acknowledge(number);
    }
  };
  writer.operationsPerRun = kOperationsPerRun;
  writer.check = [](const fs::path& directory, const std::vector<std::int64_t>& acknowledged) {
    CrashCheck check;
    nlohmann::json store;
    try {
      // A missing file reads as an empty string, which fails to parse and so counts as damage.
      store = nlohmann::json::parse(readWholeFile(storeFile(directory)).value_or(""));
    } catch (const nlohmann::json::exception& error) {
      check.damage.push_back(storeFile(directory).string() + ": " + error.what());
      return check;
    }
    // The object test comes first so that store["uploads"] is only indexed on an object; an absent
    // key then reads as null and is reported as "has no uploads".
    if (!store.is_object() || !store["uploads"].is_object()) {
      check.damage.push_back(storeFile(directory).string() + " has no uploads");
      return check;
    }
    std::map<std::string, std::vector<std::int64_t>> acknowledgedByEntry;
    // Acknowledged numbers are grouped by entry in order; with 0 to 9 acknowledged, file1 gets [1,
    // 5, 9].
    for (const std::int64_t number : acknowledged) acknowledgedByEntry[entryFor(number)].push_back(number);
    for (std::int64_t entry = 0; entry < kEntries; ++entry) {
      const std::string name = entryFor(entry);
      const auto& upload = store["uploads"][name];
      // An entry whose URL differs from the prepared one, or whose count is not an integer, counts
      // as damage and its increments are not checked.
      if (!upload.is_object() || upload.value("sessionURL", "") != "https://uploads.example/" + std::to_string(entry) ||
          !upload["failedAttempts"].is_number_integer()) {
        check.damage.push_back(name + " is no longer the entry it was");
        continue;
      }
      // Each increment that was acknowledged is in the count; an unacknowledged one may be too.
      const auto& done = acknowledgedByEntry[name];
      const auto counted = upload["failedAttempts"].get<std::int64_t>();
      // A count of c covers the first c acknowledged increments and the rest are lost: [1, 5, 9]
      // with count 2 loses 9, a negative count is treated as 0, and a count above the list size
      // loses nothing.
      for (std::size_t i = static_cast<std::size_t>(std::max<std::int64_t>(counted, 0)); i < done.size(); ++i) {
        check.lost.push_back(done[i]);
      }
    }
    return check;
  };
  return writer;
}

}  // namespace riro::testing
