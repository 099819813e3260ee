/*
 * Admits folders handed over through the inbox in `container` into the folder catalogue. Each
 * drained path is made canonical, the catalogue decides on it, and it is added when the decision
 * is addToCatalog. One line per admission is printed as text or JSON. If the add throws,
 * keepInInbox writes the path back to the inbox and counts a failure, and endIfFoldersWait is
 * meant to be called afterwards to turn that count into a ToolError. pathEntriesWaiting lists the
 * names of inbox path entries that are regular files or symlinks.
 */
#include "tools/harborlift/HandOffConsumer.hpp"

#include <iostream>

#include <nlohmann/json.hpp>

#include "core/handoff/FinderBackupInbox.hpp"
#include "tools/harborlift/Command.hpp"

namespace harborlift {
namespace {

namespace Inbox = riro::FinderBackupInbox;

// The folder was taken out of the inbox but not admitted: put it back as it came.
void keepInInbox(const std::string& drained, const std::filesystem::path& container,
                 const std::string& failure, HandOffResult& result) {
  // The failure is counted even when writing the path back also fails.
  ++result.failures;
  try {
    // The file name of the rewritten entry is recorded so the result lists which inbox entries
    // were put back in this pass.
    result.keptEntries.insert(Inbox::writePath(drained, container).filename().string());
    std::cerr << "harborlift: " << failure << "; kept " << drained << " in the inbox\n";
  } catch (const std::exception& error) {
    // Here the drained path survives only in this message.
    std::cerr << "harborlift: " << failure << "; " << drained
              << " could not be put back in the inbox either (" << error.what()
              << "): hand it over again\n";
  }
}

}  // namespace

HandOffResult admitHandedOverFolders(const std::filesystem::path& container,
                                     FolderCatalog& catalog, bool json) {
  HandOffResult result;
  for (const std::string& drained : Inbox::drainPaths(container)) {
    // The decision starts as addToCatalog only as an initial value; catalog.decide overwrites it
    // on the next line.
    Admission admission{riro::FinderBackupAdmission::addToCatalog, canonicalFolderPath(drained)};
    admission.decision = catalog.decide(admission.path);
    if (admission.decision == riro::FinderBackupAdmission::addToCatalog) {
      try {
        catalog.add(admission.path);
      } catch (const std::exception& error) {
        keepInInbox(drained, container, error.what(), result);
        // Skipping the rest means a folder that failed to be added is neither printed nor listed
        // in `admissions`.
        continue;
      }
    }
    if (json) {
      const nlohmann::ordered_json line{{"decision", riro::toString(admission.decision)},
                                        {"path", admission.path}};
      std::cout << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    } else {
      std::cout << riro::toString(admission.decision) << " " << admission.path << "\n";
    }
    // Flushing after every line lets a reader of the output act on each decision as it is made.
    std::cout.flush();
    result.admissions.push_back(std::move(admission));
  }
  return result;
}

void endIfFoldersWait(int failures, const std::filesystem::path& catalog) {
  if (failures == 0) return;
  throw ToolError(std::to_string(failures) +
                  " handed-over folder(s) could not be added to the catalogue " + catalog.string() +
                  " and wait in the inbox");
}

std::set<std::string> pathEntriesWaiting(const std::filesystem::path& container) {
  std::set<std::string> names;
  std::error_code error;
  // The error_code overloads mean a missing or unreadable inbox yields an empty set rather than
  // throwing, and iteration stops at the first error.
  for (std::filesystem::directory_iterator it(Inbox::inboxDirectory(container), error), end;
       !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!name.ends_with(Inbox::pathEntrySuffix)) continue;
    std::error_code statusError;
    // symlink_status does not follow links, so a symlink counts whatever it points to. Directories
    // and other types are skipped.
    const auto type = it->symlink_status(statusError).type();
    if (!statusError && (type == std::filesystem::file_type::regular ||
                         type == std::filesystem::file_type::symlink)) {
      names.insert(name);
    }
  }
  return names;
}

}  // namespace harborlift
