// How the `harborlift` program's subcommands plug into its command line.
//
// Each area of the program has one source file with one add...Commands() function. It adds its
// subcommands to the parser and, when one of them is chosen, stores in `selected` the action to
// run once parsing is complete. Actions print their results on standard output and return the
// exit status; they throw ToolError (or any std::exception) for failures, which main() reports
// on standard error as "harborlift: <message>" with status kFailure.
#pragma once

#include <functional>
#include <stdexcept>

#include <CLI/CLI.hpp>

#include "app/AppError.hpp"

namespace harborlift {

// Exit statuses shared by every subcommand.
inline constexpr int kDone = 0;
inline constexpr int kNoResult = 1;  // nothing to do, or no result to show
inline constexpr int kFailure = 2;   // bad usage or a failure

using CommandAction = std::function<int()>;

// A failure the user can act on; its message names the bad input.
using ToolError = AppError;

void addIdsCommand(CLI::App& app, CommandAction& selected);
void addInboxCommands(CLI::App& app, CommandAction& selected);
void addAdmissionCommand(CLI::App& app, CommandAction& selected);
void addLaunchAgentCommands(CLI::App& app, CommandAction& selected);
void addAppCommand(CLI::App& app, CommandAction& selected);
void addBackupCommands(CLI::App& app, CommandAction& selected);
void addSnapshotCommands(CLI::App& app, CommandAction& selected);
void addReportsCommands(CLI::App& app, CommandAction& selected);
void addDefaultsCommands(CLI::App& app, CommandAction& selected);
void addScheduleCommands(CLI::App& app, CommandAction& selected);
void addMenuCommand(CLI::App& app, CommandAction& selected);
void addMappingKeyCommand(CLI::App& app, CommandAction& selected);
void addHeadersCommands(CLI::App& app, CommandAction& selected);
void addUploadsCommands(CLI::App& app, CommandAction& selected);
void addRevisionsCommands(CLI::App& app, CommandAction& selected);

}  // namespace harborlift
