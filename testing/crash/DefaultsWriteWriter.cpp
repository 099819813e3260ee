// User defaults: the domain's file is always a property-list dictionary holding every
// acknowledged key with its value.
#include "platform/UserDefaults.hpp"
#include "testing/crash/CrashWriters.hpp"

namespace riro::testing {
namespace {

namespace fs = std::filesystem;
using platform::PropertyList;

// The check looks for this domain's file as kDomain plus ".plist" inside the writer's directory.
constexpr std::string_view kDomain = "com.quillbeam.Harborlift.crash";

// Operation n stores the value n under "key<n>", for example key7 = 7, so the check can tell a
// missing key (lost) from a wrong value (damage).
std::string keyFor(std::int64_t number) { return "key" + std::to_string(number); }

}  // namespace

CrashWriter defaultsWriteWriter() {
  CrashWriter writer;
  writer.name = "defaults write";
  writer.run = [](const fs::path& directory, std::int64_t first, const auto& acknowledge) {
    // Each run uses one defaults object rooted at the trial directory, and every setObject is
    // followed at once by its acknowledgement.
    platform::PersistentUserDefaults defaults(std::string(kDomain), directory);
    for (std::int64_t number = first; number < first + kOperationsPerRun; ++number) {
      defaults.setObject(keyFor(number), PropertyList(number));
      acknowledge(number);
    }
  };
  writer.operationsPerRun = kOperationsPerRun;
  writer.check = [](const fs::path& directory, const std::vector<std::int64_t>& acknowledged) {
    CrashCheck check;
    const fs::path file = directory / (std::string(kDomain) + ".plist");
    PropertyList::Dictionary values;
    // A missing file is not damage: before the first write lands there is nothing to read, and
    // every acknowledged key then counts as lost.
    if (fs::exists(file)) {
      try {
        const PropertyList list = PropertyList::readFile(file);
        if (const auto* dictionary = list.getIf<PropertyList::Dictionary>()) {
          values = *dictionary;
        } else {
          check.damage.push_back(file.string() + " is not a dictionary");
        }
      } catch (const std::exception& error) {
        // An unparsable file counts as damage and leaves values empty, so every acknowledged key
        // is reported lost as well.
        check.damage.push_back(error.what());
      }
    }
    for (const std::int64_t number : acknowledged) {
      const auto found = values.find(keyFor(number));
      if (found == values.end()) {
        check.lost.push_back(number);
      } else if (const auto* value = found->second.getIf<std::int64_t>(); value == nullptr || *value != number) {
        check.damage.push_back(file.string() + ": " + found->first + " holds another value");
      }
    }
    return check;
  };
  return writer;
}

}  // namespace riro::testing
