// The report history: the file always decodes, newest first, and keeps every acknowledged
// report that the history limit has not pushed out.
#include <algorithm>
#include <charconv>

#include "core/reports/ReportsStore.hpp"
#include "platform/Uuid.hpp"
#include "testing/crash/CrashWriters.hpp"

namespace riro::testing {
namespace {

namespace fs = std::filesystem;

fs::path historyFile(const fs::path& directory) { return directory / ReportsStore::historyFileName; }

}  // namespace

CrashWriter reportsSaveWriter() {
  CrashWriter writer;
  writer.name = "reports save";
  writer.run = [](const fs::path& directory, std::int64_t first, const auto& acknowledge) {
    auto configuration = ReportsStore::configurationForFile(historyFile(directory));
    // The store's output callback is made to discard everything.
    configuration.output = [](std::string_view) {};
    ReportsStore store(std::move(configuration));
    for (std::int64_t number = first; number < first + kOperationsPerRun; ++number) {
      // The operation's number travels as the report's uploaded-file count, which the check reads
      // back, and each report gets a fresh identifier.
      store.save(BackupReport(platform::makeUuid(), Date::now(), true, number, 0, 0, {}, {"/srv/crash"},
                              std::nullopt, false, ReportKind::backup, std::nullopt, std::nullopt));
      acknowledge(number);
    }
  };
  writer.operationsPerRun = kOperationsPerRun;
  writer.check = [](const fs::path& directory, const std::vector<std::int64_t>& acknowledged) {
    CrashCheck check;
    const fs::path file = historyFile(directory);
    // A file with the unreadable suffix next to the history means some store found the history
    // unreadable, so it counts as damage even if the current file decodes.
    if (fs::exists(file.string() + std::string(ReportsStore::unreadableSuffix))) {
      check.damage.push_back("a store found " + file.string() + " unreadable");
    }
    std::vector<BackupReport> reports;
    if (const auto bytes = readWholeFile(file)) {
      try {
        reports = decodeBackupReports(*bytes);
      } catch (const BackupReportDecodingError& error) {
        check.damage.push_back(file.string() + ": " + error.what());
        // The check returns early because an undecodable history has no reports to compare;
        // nothing is reported lost in that case.
        return check;
      }
    }
    std::vector<std::int64_t> numbers;
    for (const BackupReport& report : reports) numbers.push_back(report.uploadedFileCount);
    // Newest first means the numbers fall; read in reverse, as in 9, 8, 7 read as 7, 8, 9, they
    // must rise.
    if (!std::is_sorted(numbers.rbegin(), numbers.rend())) {
      check.damage.push_back(file.string() + " is not newest first");
    }
    // A full history has dropped everything older than its oldest report.
    const bool full = static_cast<std::int64_t>(numbers.size()) >= ReportsStore::maxHistoryLimit;
    // When the history is full, its last entry is the oldest kept, so a history ending at 40
    // excuses a missing 39 but not a missing 41. When it is not full, oldestKept is 0 and every
    // acknowledged number must appear.
    const std::int64_t oldestKept = full ? numbers.back() : 0;
    for (const std::int64_t number : acknowledged) {
      if (number >= oldestKept && std::find(numbers.begin(), numbers.end(), number) == numbers.end()) {
        check.lost.push_back(number);
      }
    }
    return check;
  };
  return writer;
}

}  // namespace riro::testing
