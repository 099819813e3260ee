// Crash consistency: a writer is killed at random moments, and after every kill each file it
// keeps must still parse and hold everything it had acknowledged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace riro::testing {

// What a check found after one kill.
struct CrashCheck {
  std::vector<std::string> damage;  // files that do not parse, temporaries taken for entries, ...
  std::vector<std::int64_t> lost;   // acknowledged operations whose result is missing
};

// One writer under test. Operations are numbered: each run is given the first number it may
// use, and numbers are never reused, so a check can tell every operation's result apart.
struct CrashWriter {
  std::string name;
  // Runs in a fresh child process, in a directory kept from one run to the next, and performs
  // a few operations numbered from `first`. It calls `acknowledge(number)` only once that
  // operation has completed, as its caller would learn of it. It may also exec a program
  // whose standard output prints one number per line as it completes each operation.
  std::function<void(const std::filesystem::path& directory, std::int64_t first,
                     const std::function<void(std::int64_t)>& acknowledge)>
      run;
  // Operations one run performs; numbers first .. first + operationsPerRun - 1.
  std::int64_t operationsPerRun = 10;
  // Runs after every run, killed or not, with every number acknowledged so far in order. May
  // keep state between calls (an inbox check drains what it checked).
  std::function<CrashCheck(const std::filesystem::path& directory,
                           const std::vector<std::int64_t>& acknowledged)>
      check;
  // When set, runs once in this process before the first run: the state the writer starts from.
  std::function<void(const std::filesystem::path& directory)> prepare;
};

struct CrashTally {
  int kills = 0;         // runs that the kill ended (runs that finished first are not counted)
  int damaged = 0;       // checks that found damage
  std::int64_t lost = 0;  // distinct acknowledged operations found missing
};

// Runs `writer` until `kills` runs have been killed, each at a moment drawn uniformly from the
// time a whole run takes (measured by an unkilled run first), and checks after every run.
// Damage and losses are described on `details`. Throws std::runtime_error when the writer
// itself fails (a run that ends with an error status rather than by the kill).
CrashTally runCrashTrials(const CrashWriter& writer, const std::filesystem::path& directory, int kills,
                          std::mt19937_64& random, std::ostream& details);

// For checks: a whole file's bytes; absent when it is missing or cannot be read.
std::optional<std::string> readWholeFile(const std::filesystem::path& file);

}  // namespace riro::testing
