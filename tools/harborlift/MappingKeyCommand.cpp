// harborlift mapping-key: the key under which a local path is recorded in the mapping.
#include <iostream>
#include <memory>
#include <optional>

#include "core/transfers/MappingKey.hpp"
#include "tools/harborlift/Command.hpp"

namespace harborlift {
namespace {

// Strings alone cannot tell an absent option from an empty one, so whether each root option was
// given is tracked separately.
struct MappingKeyOptions {
  std::string path;
  std::string root;
  std::string rootID;
};

}  // namespace

void addMappingKeyCommand(CLI::App& app, CommandAction& selected) {
  auto options = std::make_shared<MappingKeyOptions>();
  CLI::App* command = app.add_subcommand(
      "mapping-key", "Print the mapping key of a local path, relative to a backup root when one is given.");
  command->add_option("PATH", options->path, "local path ('~' expands to the home folder)")->required();
  auto* root = command->add_option("--root", options->root, "the backup root's local folder");
  // Given-but-empty counts: `--root-id ""` prefixes keys inside the root with "::".
  auto* rootID = command->add_option("--root-id", options->rootID, "the backup root's identifier");
  command->callback([options, root, rootID, &selected] {
    // Read at parse time from the option counts, so `--root-id ""` counts as given while a missing
    // --root-id does not.
    const bool hasRoot = root->count() > 0;
    const bool hasRootID = rootID->count() > 0;
    selected = [options, hasRoot, hasRootID] {
      // The views point into the shared options object. The stored action keeps that object alive,
      // so the views stay valid for the computeKey call.
      const auto optional = [](bool given, const std::string& value) {
        return given ? std::optional<std::string_view>(value) : std::nullopt;
      };
      // The path goes to computeKey exactly as typed; nothing is resolved here before the call.
      std::cout << riro::MappingKey::computeKey(options->path, optional(hasRoot, options->root),
                                                optional(hasRootID, options->rootID))
                << "\n";
      return kDone;
    };
  });
}

}  // namespace harborlift
