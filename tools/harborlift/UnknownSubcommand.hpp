// A mistyped subcommand named as such: CLI11 only says that a subcommand is required.
#pragma once

#include <optional>
#include <string>

#include <CLI/CLI.hpp>

namespace harborlift {

// After `app.parse` failed: when the deepest subcommand reached wanted a subcommand and got a
// word that is none of its own, the message that names that word (and its nearest known
// subcommand, when one is close); none otherwise.
std::optional<std::string> unknownSubcommandMessage(const CLI::App& app);

}  // namespace harborlift
