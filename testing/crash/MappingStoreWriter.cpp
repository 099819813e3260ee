// The backup mapping: every copy journalled and acknowledged loads back, whether the run that
// made it committed the mapping or was killed before, and the mapping file always decodes.
#include <nlohmann/json.hpp>

#include "core/backup/BackupMappingStore.hpp"
#include "testing/crash/CrashWriters.hpp"

namespace riro::testing {
namespace {

namespace fs = std::filesystem;

fs::path mappingFile(const fs::path& directory) { return directory / BackupMappingStore::fileName; }

std::string keyFor(std::int64_t number) { return "root::folder/file" + std::to_string(number); }

MappedFile copyFor(std::int64_t number) {
  return MappedFile{"remote-" + std::to_string(number), number, number * 1000, number * 1000,
                    static_cast<std::uint64_t>(number)};
}

}  // namespace

CrashWriter mappingStoreWriter() {
  CrashWriter writer;
  writer.name = "mapping store";
  // A run journals its copies and commits the whole mapping half-way and at its end, as a
  // backup run does at its end.
  writer.run = [](const fs::path& directory, std::int64_t first, const auto& acknowledge) {
    BackupMappingStore store(mappingFile(directory));
    for (std::int64_t number = first; number < first + kOperationsPerRun; ++number) {
      store.journalFile(keyFor(number), copyFor(number));
      acknowledge(number);
      if ((number - first) % 5 == 4) store.commit(store.load());
    }
  };
  writer.operationsPerRun = kOperationsPerRun;
  writer.check = [](const fs::path& directory, const std::vector<std::int64_t>& acknowledged) {
    CrashCheck check;
    const fs::path file = mappingFile(directory);
    if (fs::exists(file.string() + ".unreadable")) check.damage.push_back(file.string() + " was found unreadable");
    if (const auto bytes = readWholeFile(file); bytes && !nlohmann::json::accept(*bytes)) {
      check.damage.push_back(file.string() + " is not JSON");
    }
    const BackupMapping mapping = BackupMappingStore(file).load();
    for (const std::int64_t number : acknowledged) {
      const auto found = mapping.files.find(keyFor(number));
      if (found == mapping.files.end()) {
        check.lost.push_back(number);
      } else if (found->second != copyFor(number)) {
        check.damage.push_back(keyFor(number) + " holds another copy");
      }
    }
    return check;
  };
  return writer;
}

}  // namespace riro::testing
