// Options that say which main application (build variant) and which container a command uses.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

namespace harborlift {

struct AppOptions {
  std::string appId;                               // main application's bundle identifier
  std::optional<std::filesystem::path> container;  // overrides the group container

  // The container to use: --container, else the group container of --app-id's group.
  // Throws ToolError when the group has no container.
  std::filesystem::path resolveContainer() const;
};

// The main application's bundle identifier for the bundle the program runs in (its main
// application's, for an extension), else "com.quillbeam.Harborlift": what every --app-id and
// --domain defaults to, so that a ".debug" build's commands serve its own settings and group.
std::string runningMainAppIdentifier();

// Adds --app-id ID and --container DIR to `command`. The identifier defaults to that of the
// bundle the program runs in (its main application's, for an extension), else to
// "com.quillbeam.Harborlift".
void addAppOptions(CLI::App& command, AppOptions& options);

}  // namespace harborlift
