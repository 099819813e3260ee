// harborlift snapshots | ls: what the destination holds, read from the destination alone.
#include <iostream>
#include <memory>

#include "app/SnapshotBrowsing.hpp"
#include "core/backup/BackupLock.hpp"
#include "platform/DateFormatting.hpp"
#include "platform/Sha256.hpp"
#include "tools/harborlift/AppOptions.hpp"
#include "tools/harborlift/Command.hpp"
#include "tools/harborlift/Printing.hpp"

namespace harborlift {
namespace {

using riro::platform::EntryKind;

// Used by both listings, so snapshot times and entry modification times print in the same ISO 8601
// form. The nanosecond count goes through nanosecondsToDate first.
std::string isoTime(std::int64_t ns) { return riro::platform::DateFormatting::iso8601(nanosecondsToDate(ns)); }

// --- snapshots ---

struct SnapshotsOptions {
  AppOptions app;
  // Left empty when FOLDER is not given, so listSnapshots receives nullopt.
  std::optional<std::string> folder;
  bool json = false;
};

// Opens the destination read-only, reports the listing's problems, then prints either one flat
// JSON array or a text listing grouped by folder. It returns kDone even when problems were
// reported.
int runSnapshots(const SnapshotsOptions& options) {
  std::unique_ptr<OpenDestination> destination = OpenDestination::open(options.app.appId, /*forWriting=*/false);
  const SnapshotListing listing = listSnapshots(*destination, options.folder);
  // Problems go to standard error so that the JSON on standard output stays parseable.
  for (const std::string& problem : listing.problems) std::cerr << "harborlift: " << problem << "\n";
  if (options.json) {
    // The folder grouping is flattened here, so each item repeats its folder name.
    Json out = Json::array();
    for (const FolderSnapshots& folder : listing.folders) {
      for (const riro::Snapshot& snapshot : folder.snapshots) {
        // "parent" is JSON null when the snapshot records no parent.
        out.push_back({{"id", snapshot.id},
                       {"time", isoTime(snapshot.timeNs)},
                       {"timeNs", snapshot.timeNs},
                       {"host", snapshot.host},
                       {"user", snapshot.user},
                       {"source", snapshot.source},
                       {"folder", folder.root.folderName},
                       {"files", snapshot.fileCount},
                       {"bytes", snapshot.byteCount},
                       {"parent", snapshot.parent ? Json(*snapshot.parent) : Json(nullptr)}});
      }
    }
    std::cout << dump(out) << "\n";
    return kDone;
  }
  // One header line per folder, then one indented line per snapshot with its id, time, file count
  // and size.
  for (const FolderSnapshots& folder : listing.folders) {
    std::cout << folder.root.folderName << ": " << folder.root.source << " (" << folder.root.user << " on "
              << folder.root.host << ")\n";
    for (const riro::Snapshot& snapshot : folder.snapshots) {
      // humanBytes takes a double, so the byte count is converted first.
      std::cout << "  " << snapshot.id << "  " << isoTime(snapshot.timeNs) << "  " << snapshot.fileCount
                << " files, " << humanBytes(static_cast<double>(snapshot.byteCount)) << "\n";
    }
  }
  return kDone;
}

// --- ls ---

struct ListOptions {
  AppOptions app;
  std::string folder;
  // Empty means the whole folder; an entry at the folder root has an empty path, which the text
  // form prints as ".".
  std::string path;
  // Cannot be combined with --snapshot; the exclusion is registered when the options are added.
  std::optional<std::string> at;
  std::optional<std::string> snapshot;
  bool json = false;
};

// Builds an ls-style ten-character mode string: a type letter, then nine permission letters.
// Example: a directory with permissions 0755 gives "drwxr-xr-x". A regular file with 04755 gives
// "-rwsr-xr-x", and with 04644 gives "-rwSr--r--".
std::string modeText(const riro::SnapshotNode& node) {
  std::string text = "-";
  switch (node.kind) {
    case EntryKind::directory: text = "d"; break;
    case EntryKind::symbolicLink: text = "l"; break;
    case EntryKind::fifo: text = "p"; break;
    case EntryKind::characterDevice: text = "c"; break;
    case EntryKind::blockDevice: text = "b"; break;
    case EntryKind::socket: text = "s"; break;
    case EntryKind::regular: break;
  }
  const char* letters = "rwxrwxrwx";
  // Bit 8 (0400) maps to letters[0], and so on down to bit 0, which maps to letters[8]. This fills
  // text[1] through text[9].
  for (int bit = 8; bit >= 0; --bit) text += (node.permissions >> bit) & 1 ? letters[8 - bit] : '-';
  // Index 3 is the owner execute letter because index 0 holds the type. The letter is uppercase
  // when setuid is set without execute. Indexes 6 and 9 hold the group and others execute letters.
  if (node.permissions & 04000) text[3] = text[3] == 'x' ? 's' : 'S';
  if (node.permissions & 02000) text[6] = text[6] == 'x' ? 's' : 'S';
  if (node.permissions & 01000) text[9] = text[9] == 'x' ? 't' : 'T';
  return text;
}

int runList(const ListOptions& options) {
  // The --at text is parsed before the destination is opened.
  const std::optional<std::int64_t> atNs = parseAtOption(options.at);
  std::unique_ptr<OpenDestination> destination = OpenDestination::open(options.app.appId, /*forWriting=*/false);
  const SelectedSnapshot selected = selectSnapshot(*destination, options.folder, options.snapshot, atNs);
  const std::vector<ListedEntry> entries = listEntries(*destination, selected, options.path);
  if (options.json) {
    Json out = Json::array();
    for (const ListedEntry& entry : entries) {
      Json item = {{"path", entry.path},
                   {"type", std::string(riro::platform::toString(entry.node.kind))},
                   {"mode", entry.node.permissions},
                   {"user", entry.node.user},
                   {"group", entry.node.group},
                   {"uid", entry.node.uid},
                   {"gid", entry.node.gid},
                   {"mtime", isoTime(entry.node.modificationTimeNs)}};
      // JSON gives a size only for regular files and a target only for links, while the text form
      // prints a size for every kind.
      if (entry.node.kind == EntryKind::regular) item["size"] = entry.node.size;
      if (entry.node.kind == EntryKind::symbolicLink) item["target"] = entry.node.linkTarget;
      // A hash appears only for nodes that carry content.
      if (entry.node.content) item["sha256"] = riro::platform::toHex(entry.node.content->sha256);
      out.push_back(std::move(item));
    }
    std::cout << dump(out) << "\n";
    return kDone;
  }
  for (const ListedEntry& entry : entries) {
    // When no user or group name was recorded, the numeric id is printed instead.
    std::cout << modeText(entry.node) << " " << (entry.node.user.empty() ? std::to_string(entry.node.uid) : entry.node.user)
              << " " << (entry.node.group.empty() ? std::to_string(entry.node.gid) : entry.node.group) << " "
              << entry.node.size << " " << isoTime(entry.node.modificationTimeNs) << " "
              << (entry.path.empty() ? "." : entry.path);
    if (entry.node.kind == EntryKind::symbolicLink) std::cout << " -> " << entry.node.linkTarget;
    std::cout << "\n";
  }
  return kDone;
}

}  // namespace

// Option storage is held in shared_ptrs so that it outlives this function for CLI11 and the
// actions. A callback only stores an action in `selected`, which is captured by reference and must
// outlive parsing. The command itself runs later.
void addSnapshotCommands(CLI::App& app, CommandAction& selected) {
  auto snapshots = std::make_shared<SnapshotsOptions>();
  CLI::App* snapshotsCommand = app.add_subcommand(
      "snapshots",
      "List the destination's snapshots (id, time, host, user, folder, files, bytes): every folder's, or FOLDER's");
  addAppOptions(*snapshotsCommand, snapshots->app);
  // FOLDER is optional for snapshots but required for ls.
  snapshotsCommand->add_option("FOLDER", snapshots->folder, "a backed-up folder: its path, or its name on the destination");
  snapshotsCommand->add_flag("--json", snapshots->json, "print them as a JSON array");
  snapshotsCommand->callback([snapshots, &selected] {
    selected = [snapshots] { return answering(snapshots->json, [snapshots] { return runSnapshots(*snapshots); }); };
  });

  auto list = std::make_shared<ListOptions>();
  CLI::App* listCommand = app.add_subcommand(
      "ls", "List the entries of a snapshot of FOLDER (the newest, or the one --at or --snapshot names) below PATH");
  addAppOptions(*listCommand, list->app);
  listCommand->add_option("FOLDER", list->folder, "a backed-up folder: its path, or its name on the destination")
      ->required();
  listCommand->add_option("PATH", list->path, "a path inside the folder (default: all of it)");
  auto* at = listCommand->add_option("--at", list->at, "the newest snapshot at or before this ISO 8601 instant");
  // Giving both --snapshot and --at is then a usage error.
  listCommand->add_option("--snapshot", list->snapshot, "the snapshot with this id (or a unique prefix)")->excludes(at);
  listCommand->add_flag("--json", list->json, "print the entries as a JSON array");
  listCommand->callback([list, &selected] {
    selected = [list] { return answering(list->json, [list] { return runList(*list); }); };
  });
}

}  // namespace harborlift
