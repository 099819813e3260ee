// Launch agents: a few agents rewritten in turn. Every agent file reads as an agent, and none
// holds an older interval than the last acknowledged write of it.
#include <map>

#include "core/scheduling/LaunchAgentHelper.hpp"
#include "core/scheduling/LaunchAgentKeys.hpp"
#include "core/scheduling/LaunchAgentTestHelper.hpp"
#include "testing/crash/CrashWriters.hpp"

namespace riro::testing {
namespace {

namespace fs = std::filesystem;
using platform::PropertyList;

// With four agents, a run of operations 0 to 9 rewrites agent 1 with the intervals 1, 5 and 9 in
// turn.
constexpr std::int64_t kAgents = 4;

// Operation n rewrites agent n % kAgents with the interval n.
std::string bundleIdFor(std::int64_t number) { return "com.quillbeam.crash" + std::to_string(number % kAgents); }

}  // namespace

CrashWriter launchAgentWriter() {
  CrashWriter writer;
  writer.name = "launch-agent write";
  writer.run = [](const fs::path& directory, std::int64_t first, const auto& acknowledge) {
    for (std::int64_t number = first; number < first + kOperationsPerRun; ++number) {
      // The operation's number is passed as the interval, which the check reads back under
      // startInterval.
      LaunchAgentTestHelper::writePlistFile(bundleIdFor(number), {"/usr/bin/true"}, directory, false, number,
                                            std::nullopt, directory.string());
      acknowledge(number);
    }
  };
  writer.operationsPerRun = kOperationsPerRun;
  writer.check = [](const fs::path& directory, const std::vector<std::int64_t>& acknowledged) {
    CrashCheck check;
    std::map<std::string, std::int64_t> intervals;  // by file name
    for (const auto& entry : fs::directory_iterator(directory)) {
      const std::string name = entry.path().filename().string();
      // Only .plist files are judged; anything else in the directory is ignored.
      if (!name.ends_with(".plist")) continue;
      try {
        const auto agent = LaunchAgentHelper::readPlist(entry.path());
        const auto found = agent.find(LaunchAgentKeys::startInterval);
        const auto* interval = found != agent.end() ? found->second.getIf<std::int64_t>() : nullptr;
        // The interval must be an integer that names the same agent as the file: 9 belongs only in
        // com.quillbeam.crash1 plus the suffix, so a file holding another agent's interval counts
        // as damage.
        if (interval == nullptr || name != bundleIdFor(*interval) + std::string(LaunchAgentKeys::fileNameSuffix)) {
          check.damage.push_back(entry.path().string() + " holds another agent");
        } else {
          intervals[name] = *interval;
        }
      } catch (const std::exception& error) {
        // A file that fails to read counts as damage, and its agent records no interval, so
        // acknowledged writes of it are reported lost too.
        check.damage.push_back(entry.path().string() + ": " + error.what());
      }
    }
    for (const std::int64_t number : acknowledged) {
      const auto found = intervals.find(bundleIdFor(number) + std::string(LaunchAgentKeys::fileNameSuffix));
      // The agent's file must exist and hold at least the acknowledged interval: with 9
      // acknowledged, a file reading 5 means the write was lost, while a higher interval from a
      // later, unacknowledged write is fine.
      if (found == intervals.end() || found->second < number) check.lost.push_back(number);
    }
    return check;
  };
  return writer;
}

}  // namespace riro::testing
