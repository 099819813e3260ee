// Installs the file-manager actions that run `harborlift-finder-sync send`.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace harborlift {

// Where the actions go. Without a prefix: the user's XDG data and config directories; with
// one, the same layout below it (`<prefix>/.local/share/...`, `<prefix>/.config/...`), as if
// it were a home directory.
struct IntegrationLocations {
  std::filesystem::path dataHome;
  std::filesystem::path configHome;

  static IntegrationLocations forUser();
  static IntegrationLocations underPrefix(const std::filesystem::path& prefix);
};

// Installs, for `program` (the absolute path of harborlift-finder-sync):
//  - a Dolphin service menu: <data>/kio/servicemenus/harborlift-send.desktop
//  - a Nautilus script:      <data>/nautilus/scripts/Send to Harborlift
//  - a Nemo action:          <data>/nemo/actions/harborlift-send.nemo_action
//  - a Thunar custom action, merged into <config>/Thunar/uca.xml (replacing an earlier one
//    of ours, keeping the user's own actions)
// and returns the files written. Each action passes the selected items after "--", so that no
// file name is read as an option, and quotes the program's path by the rules of its format.
// Throws ToolError naming a file it cannot write or a uca.xml it cannot merge into (what was
// written before stays), and, before writing anything, for a program path holding a line break
// or another control character, which no action format can hold.
std::vector<std::filesystem::path> installIntegration(const IntegrationLocations& locations,
                                                      const std::filesystem::path& program);

}  // namespace harborlift
