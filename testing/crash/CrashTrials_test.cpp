#include "testing/crash/CrashTrials.hpp"

#include <charconv>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/AtomicFile.hpp"
#include "testing/TestEnvironment.hpp"

namespace riro::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The file holds the number of the last operation, written whole: "n\n" 200 times.
std::string contentsFor(std::int64_t number) {
  std::string line = std::to_string(number) + "\n", contents;
  for (int i = 0; i < 200; ++i) contents += line;
  return contents;
}

CrashCheck checkContents(const fs::path& directory, const std::vector<std::int64_t>& acknowledged) {
  CrashCheck check;
  const auto bytes = readWholeFile(directory / "state");
  std::int64_t number = 0;
  if (bytes) {
    std::from_chars(bytes->data(), bytes->data() + bytes->size(), number);
    if (*bytes != contentsFor(number)) check.damage.push_back("state is torn");
  }
  for (const std::int64_t done : acknowledged) {
    if (done > number) check.lost.push_back(done);
  }
  return check;
}

// A writer that rewrites its file in place, slowly.
CrashWriter inPlaceWriter() {
  CrashWriter writer{"in place", {}, 5, checkContents, {}};
  writer.run = [](const fs::path& directory, std::int64_t first, const auto& acknowledge) {
    for (std::int64_t number = first; number < first + 5; ++number) {
      std::ofstream out(directory / "state", std::ios::binary | std::ios::trunc);
      for (const char c : contentsFor(number)) {
        out.put(c).flush();
        if (c == '\n') std::this_thread::sleep_for(20us);
      }
      out.close();
      acknowledge(number);
    }
  };
  return writer;
}

// A writer that acknowledges an operation before making it.
CrashWriter earlyWriter() {
  CrashWriter writer{"early", {}, 5, checkContents, {}};
  writer.run = [](const fs::path& directory, std::int64_t first, const auto& acknowledge) {
    for (std::int64_t number = first; number < first + 5; ++number) {
      acknowledge(number);
      std::this_thread::sleep_for(2ms);
      platform::writeFileAtomically(directory / "state", contentsFor(number));
    }
  };
  return writer;
}

TEST(CrashTrialsTest, CatchesTornFilesAndLostAcknowledgementsButNotAtomicWrites) {
  struct Case {
    CrashWriter writer;
    bool damages;
    std::optional<bool> loses;  // absent: either, as timing decides
  };
  CrashWriter atomicWriter{"atomic", {}, 5, checkContents, {}};
  atomicWriter.run = [](const fs::path& directory, std::int64_t first, const auto& acknowledge) {
    for (std::int64_t number = first; number < first + 5; ++number) {
      platform::writeFileAtomically(directory / "state", contentsFor(number));
      acknowledge(number);
    }
  };
  // Whether a torn file also loses an acknowledged operation depends on where the kill lands:
  // a file cut inside the new number's first line still reads as that number.
  const Case cases[] = {
      {inPlaceWriter(), true, std::nullopt}, {earlyWriter(), false, true}, {atomicWriter, false, false}};
  std::mt19937_64 random(7);
  for (const auto& [writer, damages, loses] : cases) {
    SCOPED_TRACE(writer.name);
    TemporaryDirectory directory;
    std::ostringstream details;
    const CrashTally tally = runCrashTrials(writer, directory.path(), 30, random, details);
    EXPECT_EQ(tally.kills, 30);
    EXPECT_EQ(tally.damaged > 0, damages) << details.str();
    if (loses) {
      EXPECT_EQ(tally.lost > 0, *loses) << details.str();
    }
  }
}

}  // namespace
}  // namespace riro::testing
