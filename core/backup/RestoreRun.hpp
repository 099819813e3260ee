// Bringing a catalogued folder back from the destination into a local directory.
//
// Every file of the folder's copy is downloaded through the back end into the same relative
// place below the target directory; folders are made, empty ones too. With `at`, each file
// comes back as its newest revision stored at or before that instant (the current content
// counts as stored at its modification time), and a file with no revision that old is left
// out. Names from the destination that are empty, ".", "..", or hold "/" or NUL are refused
// (reported failed), and nothing is written outside the target: a path below it that is
// anything but a real directory (a symbolic link, say) stops that branch. Existing files are
// kept unless `overwrite`.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "core/backup/BackupMapping.hpp"
#include "core/backup/BackupRun.hpp"
#include "core/providers/StorageProvider.hpp"

namespace riro {

struct RestoreSettings {
  std::optional<Date> at;
  bool overwrite = false;
  std::function<Date()> clock = &Date::now;
};

struct RestoreOutcome {
  BackupReport report{Uuid(), Date(), false, 0, 0, 0, {}, {}, std::nullopt, false, std::nullopt, std::nullopt, std::nullopt};  // kind restore; uploadedFileCount counts files brought back
  std::vector<BackupFailure> failures;
  std::int64_t keptExisting = 0;
};

namespace RestoreRun {

// Throws std::invalid_argument when `folder` has no copy on the destination per `mapping`.
asio::awaitable<RestoreOutcome> run(std::string folder, std::filesystem::path target, StorageProvider& provider,
                                    TokenProvider& tokenProvider, const BackupMapping& mapping,
                                    RestoreSettings settings);

}  // namespace RestoreRun
}  // namespace riro
