// harborlift: the main application's side of Harborlift and an operator's tool.
#include <exception>
#include <iostream>

#include "tools/harborlift/Command.hpp"
#include "tools/harborlift/UnknownSubcommand.hpp"

// Each add*Command call registers its subcommands, and parsing a subcommand stores that
// subcommand's action in `selected`, which runs only after parsing has succeeded.
int main(int argc, char** argv) {
  CLI::App app{
      "harborlift: the main application's side of the Harborlift hand-off, and an operator's "
      "tool for its inbox, identifiers and catalogue decisions.",
      "harborlift"};
  // Exactly one top-level subcommand is required, and an option a subcommand does not know is not
  // handed up to the top level.
  app.require_subcommand(1);
  app.fallthrough(false);

  harborlift::CommandAction selected;
  harborlift::addIdsCommand(app, selected);
  harborlift::addInboxCommands(app, selected);
  harborlift::addAdmissionCommand(app, selected);
  harborlift::addLaunchAgentCommands(app, selected);
  harborlift::addAppCommand(app, selected);
  harborlift::addBackupCommands(app, selected);
  harborlift::addSnapshotCommands(app, selected);
  harborlift::addReportsCommands(app, selected);
  harborlift::addDefaultsCommands(app, selected);
  harborlift::addScheduleCommands(app, selected);
  harborlift::addMenuCommand(app, selected);
  harborlift::addMappingKeyCommand(app, selected);
  harborlift::addHeadersCommands(app, selected);
  harborlift::addUploadsCommands(app, selected);
  harborlift::addRevisionsCommands(app, selected);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // An unknown or mistyped command gets its own message, with the nearest command where there is
    // one, in place of the library's generic error.
    if (const auto unknown = harborlift::unknownSubcommandMessage(app)) {
      std::cerr << "harborlift: " << *unknown << "\nRun with --help for more information.\n";
      return harborlift::kFailure;
    }
    // app.exit prints help or the parse error; a 0 from it (help was asked for) ends as done, and
    // anything else ends as a failure.
    return app.exit(error) == 0 ? harborlift::kDone : harborlift::kFailure;
  }
  try {
    // If no action was chosen, the run ends as a failure; an exception from the action is reported
    // on stderr after stdout is flushed, so earlier output comes first.
    return selected ? selected() : harborlift::kFailure;
  } catch (const std::exception& error) {
    std::cout.flush();
    std::cerr << "harborlift: " << error.what() << "\n";
    return harborlift::kFailure;
  }
}
