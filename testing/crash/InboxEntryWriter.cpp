// Inbox entries: every entry file holds a whole path; every acknowledged path drains.
#include <charconv>
#include <set>

#include "core/handoff/FinderBackupInbox.hpp"
#include "testing/crash/CrashWriters.hpp"

namespace riro::testing {
namespace {

namespace fs = std::filesystem;
namespace Inbox = FinderBackupInbox;

constexpr std::string_view kPrefix = "/srv/crash/folder-";

std::string pathFor(std::int64_t number) { return std::string(kPrefix) + std::to_string(number); }

// Turns an entry's contents back into its operation number, and accepts only the prefix followed
// by digits to the very end.
std::optional<std::int64_t> numberOf(std::string_view path) {
  if (!path.starts_with(kPrefix)) return std::nullopt;
  path.remove_prefix(kPrefix.size());
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(path.data(), path.data() + path.size(), number);
  // Trailing bytes reject the path, so "/srv/crash/folder-12" gives 12 but "/srv/crash/folder-12x"
  // and the bare prefix give nothing.
  if (error != std::errc() || end != path.data() + path.size()) return std::nullopt;
  return number;
}

}  // namespace

CrashWriter inboxEntryWriter() {
  CrashWriter writer;
  writer.name = "inbox entry write";
  writer.run = [](const fs::path& directory, std::int64_t first, const auto& acknowledge) {
    for (std::int64_t number = first; number < first + kOperationsPerRun; ++number) {
      // The entry is written before the number is acknowledged, so a kill between the two leaves
      // an entry with no acknowledgement, which is allowed.
      Inbox::writePath(pathFor(number), directory);
      acknowledge(number);
    }
  };
  writer.operationsPerRun = kOperationsPerRun;
  // The consumer drains after every run, as the main application would on its wake-up.
  writer.check = [drained = std::make_shared<std::set<std::int64_t>>()](
                     const fs::path& directory, const std::vector<std::int64_t>& acknowledged) {
    CrashCheck check;
    const fs::path inbox = Inbox::inboxDirectory(directory);
    std::error_code error;
    // The error_code overload makes a missing inbox yield no entries instead of throwing.
    for (const auto& entry : fs::directory_iterator(inbox, error)) {
      const std::string name = entry.path().filename().string();
      // Only files with the entry suffix are judged, so other files in the inbox, such as
      // temporaries, are never read as entries.
      if (!name.ends_with(Inbox::pathEntrySuffix)) continue;
      const auto contents = readWholeFile(entry.path());
      if (!contents || !numberOf(*contents)) check.damage.push_back(entry.path().string() + " is not a whole entry");
    }
    // drainPaths removes what it returns, so drained numbers build up in the captured set across
    // calls; without it, a number drained by an earlier check would look lost to every later one.
    for (const std::string& path : Inbox::drainPaths(directory)) {
      if (const auto number = numberOf(path)) drained->insert(*number);
    }
    for (const std::int64_t number : acknowledged) {
      if (!drained->contains(number)) check.lost.push_back(number);
    }
    return check;
  };
  return writer;
}

}  // namespace riro::testing
