// harborlift-crash: kills each writer at random moments and checks what it leaves behind.
#include <cstdlib>
#include <iostream>
#include <random>
#include <sstream>

#include <CLI/CLI.hpp>

#include "testing/TestEnvironment.hpp"
#include "testing/crash/CrashWriters.hpp"

int main(int argc, char** argv) {
  using namespace riro::testing;
  CLI::App app("Starts each writer KILLS times, SIGKILLs it at a random moment within the time it "
               "usually takes, and checks after every kill that each file it keeps parses, that no "
               "temporary file passes for an entry and that nothing acknowledged is missing. Prints "
               "one line per writer; status 1 when something was damaged or lost.");
  // By default each writer is killed 200 times.
  int kills = 200;
  // A fresh seed is drawn on each invocation unless --seed is given; it is printed on failure so
  // the run can be repeated.
  std::uint64_t seed = std::random_device{}();
  std::vector<std::string> only;
  app.add_option("KILLS", kills, "kills per writer")->check(CLI::PositiveNumber);
  app.add_option("--seed", seed, "seed of the kill moments (printed on failure)");
  // Names must match writer.name exactly, for example "reports save".
  app.add_option("--writer", only, "run only this writer (repeatable)");
  CLI11_PARSE(app, argc, argv);

  // Adding a writer: one factory in CrashWriters.hpp, one line here.
  const std::vector<CrashWriter> writers = {
      inboxEntryWriter(),
      reportsSaveWriter(),
      defaultsWriteWriter(),
      launchAgentWriter(),
      uploadsIncrementWriter(),
      mappingStoreWriter(),
      backupRunWriter(),
  };

  // Every writer's notifications, containers and defaults stay in this tree.
  TemporaryDirectory root;
  ::setenv("HARBORLIFT_NOTIFY_DIR", (root.path() / "notify").c_str(), 1);
  ::setenv("HARBORLIFT_GROUP_CONTAINERS_ROOT", (root.path() / "containers").c_str(), 1);
  ::setenv("HARBORLIFT_DEFAULTS_DIR", (root.path() / "defaults").c_str(), 1);
  ::setenv("HOME", root.path().c_str(), 1);

  // One generator is passed to each selected writer in turn, so repeating a seed also needs the
  // same --writer selection.
  std::mt19937_64 random(seed);
  bool clean = true;
  int ran = 0;
  for (const CrashWriter& writer : writers) {
    if (!only.empty() && std::find(only.begin(), only.end(), writer.name) == only.end()) continue;
    ++ran;
    std::ostringstream details;
    try {
      // Each writer gets its own directory, numbered by how many writers have run so far.
      const auto directory = root.path() / ("writer" + std::to_string(ran));
      const CrashTally tally = runCrashTrials(writer, directory, kills, random, details);
      std::cout << writer.name << ": " << tally.kills << " kills, " << tally.damaged << " damaged, " << tally.lost
                << " lost" << std::endl;
      // Any damage or loss fails the whole run, but the remaining writers still run.
      if (tally.damaged != 0 || tally.lost != 0) clean = false;
    } catch (const std::exception& error) {
      std::cerr << writer.name << ": " << error.what() << "\n";
      // An exception from a trial ends the program at once with status 2, kept apart from status 1
      // for damage or loss, and that writer's details are not printed.
      return 2;
    }
    // A writer's details are printed only after its summary line.
    std::cerr << details.str();
  }
  // ran is 0 only when --writer matched no writer's name.
  if (ran == 0) {
    std::cerr << "no writer is named that\n";
    return 2;
  }
  if (!clean) std::cerr << "seed " << seed << "\n";
  return clean ? 0 : 1;
}
