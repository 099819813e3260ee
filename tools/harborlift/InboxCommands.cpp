// harborlift inbox write | drain | watch: both ends of the hand-off inbox.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>

#include <nlohmann/json.hpp>

#include "base/Base64.hpp"
#include "core/handoff/FinderBackupInbox.hpp"
#include "platform/CrossProcessNotificationCenter.hpp"
#include "platform/UnicodeText.hpp"
#include "tools/harborlift/AppOptions.hpp"
#include "tools/harborlift/Command.hpp"
#include "tools/harborlift/OptionChecks.hpp"
#include "app/FolderCatalog.hpp"
#include "tools/harborlift/HandOffConsumer.hpp"
#include "tools/harborlift/WakeUpLoop.hpp"

namespace harborlift {
namespace {

namespace Inbox = riro::FinderBackupInbox;
using Json = nlohmann::ordered_json;

// Compact single-line JSON. Invalid UTF-8 is replaced rather than thrown, so a strange entry still
// prints.
std::string dumpJson(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::vector<std::uint8_t> readBookmarkFile(const std::string& file) {
  std::error_code error;
  // The error_code overload turns a missing or unreachable file into `false` instead of an
  // exception, giving one message for all these cases.
  if (!std::filesystem::is_regular_file(file, error)) {
    throw ToolError("bookmark file " + file + " is not a readable regular file");
  }
  // If the size cannot be read, this overload returns the largest uintmax_t, so such a file is
  // refused as too large rather than read.
  if (std::filesystem::file_size(file, error) > Inbox::maxEntryBytes) {
    throw ToolError("bookmark file " + file + " is larger than an inbox entry may be (1 MiB)");
  }
  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in.eof() && in.fail()) throw ToolError("cannot read bookmark file " + file);
  return bytes;
}

struct WriteOptions {
  AppOptions app;
  bool bookmark = false;
  std::vector<std::string> items;
};

// The folder as the consumer must read it: absolute (a relative path would be taken in the
// consumer's working directory) and text (the drain reads UTF-8 only).
std::string inboxPath(const std::string& item) {
  // An empty argument would resolve to the working directory itself, so it is refused before any
  // resolving.
  if (item.empty()) throw ToolError("an empty PATH names no folder");
  if (!riro::platform::isValidUtf8(item)) throw ToolError("the PATH " + item + " is not UTF-8 text, which the inbox holds");
  // `absolute` resolves against this process's working directory. `lexically_normal` folds "." and
  // ".." as text, without touching the disk, so links are not followed. In /Users/u,
  // "docs/../Photos/" becomes "/Users/u/Photos/".
  std::string path = std::filesystem::absolute(item).lexically_normal().string();
  // Drops that trailing separator, giving "/Users/u/Photos". The size check leaves the root "/"
  // whole.
  if (path.size() > 1 && path.ends_with('/')) path.pop_back();
  return path;
}

int runWrite(const WriteOptions& options) {
  const auto container = options.app.resolveContainer();
  int written = 0;
  std::vector<std::string> failures;
  // Items are independent: a failing one is recorded and the rest are still written.
  for (const auto& item : options.items) {
    try {
      if (options.bookmark) {
        Inbox::writeBookmark(readBookmarkFile(item), container);
      } else {
        Inbox::writePath(inboxPath(item), container);
      }
      ++written;
    } catch (const std::exception& error) {
      failures.push_back(error.what());
    }
  }
  // One notification for the whole run, and only when something was written, so a run where every
  // item failed wakes no consumer.
  if (written > 0) {
    riro::platform::CrossProcessNotificationCenter::shared().post(
        Inbox::darwinNotificationName(options.app.appId));
  }
  // Errors are reported after the notification. Any failure makes the exit status kFailure even
  // though the other entries stay in the inbox.
  for (const auto& failure : failures) std::cerr << "harborlift: " << failure << "\n";
  return failures.empty() ? kDone : kFailure;
}

struct DrainOptions {
  AppOptions app;
  bool bookmarks = false;
  bool json = false;
};

int runDrain(const DrainOptions& options) {
  const auto container = options.app.resolveContainer();
  std::vector<std::string> entries;
  if (options.bookmarks) {
    // Bookmark entries are raw bytes, so they are base64-encoded to print as one line each and to
    // fit in a JSON string.
    for (const auto& bookmark : Inbox::drainBookmarks(container)) entries.push_back(riro::encodeBase64(bookmark));
  } else {
    entries = Inbox::drainPaths(container);
  }
  if (options.json) {
    // An empty drain prints "[]" with --json and nothing without it.
    std::cout << dumpJson(Json(entries)) << "\n";
  } else {
    for (const auto& entry : entries) std::cout << entry << "\n";
  }
  // A listing with nothing in it is still a listing.
  return kDone;
}

struct WatchOptions {
  AppOptions app;
  std::filesystem::path catalog;
  bool json = false;
  std::optional<double> timeout;
};

int runWatch(const WatchOptions& options) {
  WakeUpLoop loop;  // first, so every later thread has the termination signals blocked
  const auto container = options.app.resolveContainer();
  FolderCatalog catalog = FolderCatalog::load(options.catalog, /*mustExist=*/false);

  // Summed over every drain of this run, since the loop may drain many times before it ends.
  int failures = 0;
  {
    // The observer lives only inside this block. It stops waking the loop before the final failure
    // check, and its callback only calls `wake`, leaving the drain to the loop.
    const riro::platform::CrossProcessNotificationCenter::ScopedObserver observer(
        riro::platform::CrossProcessNotificationCenter::shared(),
        Inbox::darwinNotificationName(options.app.appId), [&loop] { loop.wake(); });
    // Every drain adds the folders the catalogue could not take. Those folders went back into the
    // inbox, so a later wake-up retries them.
    loop.run(options.timeout,
             [&] { failures += admitHandedOverFolders(container, catalog, options.json).failures; });
  }
  // After the loop ends, throws the ToolError that names the catalogue when any folder still
  // waits; returns normally when none do.
  endIfFoldersWait(failures, options.catalog);
  return kDone;
}

}  // namespace

void addInboxCommands(CLI::App& app, CommandAction& selected) {
  CLI::App* inbox = app.add_subcommand("inbox", "Write, drain or watch the hand-off inbox.");
  inbox->require_subcommand(1);

  auto write = std::make_shared<WriteOptions>();
  CLI::App* writeCommand = inbox->add_subcommand(
      "write", "Write one inbox entry per argument, then post the wake-up notification.");
  addAppOptions(*writeCommand, write->app);
  writeCommand->add_flag("--bookmark", write->bookmark,
                         "arguments name files whose bytes become bookmark entries");
  writeCommand->add_option("PATH", write->items, "folder path (or bookmark file)")->required();
  writeCommand->callback([write, &selected] { selected = [write] { return runWrite(*write); }; });

  auto drain = std::make_shared<DrainOptions>();
  CLI::App* drainCommand = inbox->add_subcommand(
      "drain", "Take the path entries (or bookmark entries) out of the inbox and print them.");
  addAppOptions(*drainCommand, drain->app);
  drainCommand->add_flag("--bookmarks", drain->bookmarks, "drain bookmark entries (printed as base64)");
  drainCommand->add_flag("--json", drain->json, "print one JSON array");
  drainCommand->callback([drain, &selected] { selected = [drain] { return runDrain(*drain); }; });

  auto watch = std::make_shared<WatchOptions>();
  CLI::App* watchCommand = inbox->add_subcommand(
      "watch", "Drain at start and on every wake-up; decide each folder against a catalogue.");
  addAppOptions(*watchCommand, watch->app);
  watchCommand->add_option("--catalog", watch->catalog,
                           "catalogue file: canonical paths, one per line; new folders are appended")
      ->required()
      ->check(nonEmptyPath());
  watchCommand->add_flag("--json", watch->json, "print one JSON object per decision");
  watchCommand->add_option("--timeout", watch->timeout, "end after SECONDS without a wake-up")
      ->check(secondsRange());
  watchCommand->callback([watch, &selected] { selected = [watch] { return runWatch(*watch); }; });
}

}  // namespace harborlift
