/*
 * Keeps the catalogue of folders as a text file of paths, one per line, loaded whole into memory.
 * load reads it, decide checks a candidate against the loaded paths, and add rewrites the whole
 * list plus the new path atomically before adding the path in memory, so a failed write leaves
 * memory unchanged.
 */
#include "app/FolderCatalog.hpp"

#include <cerrno>
#include <fstream>
#include <system_error>
#include <sstream>

#include "core/handoff/FinderBackupAdmissionDecider.hpp"
#include "platform/AtomicFile.hpp"
#include "app/AppError.hpp"

namespace harborlift {

std::string canonicalFolderPath(const std::string& path) {
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
  // When canonicalising fails, the absolute path with "." and ".." removed lexically is used,
  // without resolving links.
  if (error) canonical = std::filesystem::absolute(path).lexically_normal();
  std::string text = canonical.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

FolderCatalog FolderCatalog::load(const std::filesystem::path& file, bool mustExist) {
  FolderCatalog catalog(file);
  std::error_code error;
  if (!std::filesystem::exists(file, error)) {
    if (mustExist) throw AppError("catalogue " + file.string() + " does not exist");
    return catalog;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in || std::filesystem::is_directory(file, error)) {
    throw AppError("cannot read the catalogue " + file.string());
  }
  // Cleared so a value left by an earlier call is not reported as this read's cause.
  errno = 0;
  for (std::string line; std::getline(in, line);) {
    // Blank lines are skipped, so they never become catalogue entries.
    if (!line.empty()) catalog.paths_.push_back(std::move(line));
  }
  // getline stops at a read error as it does at the end; a catalogue known only in part must
  // never be rewritten whole by add().
  if (in.bad() || !in.eof()) {
    const int readError = errno;
    throw AppError("cannot read the catalogue " + file.string() + " to its end" +
                    (readError != 0 ? ": " + std::generic_category().message(readError) : ""));
  }
  return catalog;
}

riro::FinderBackupAdmission FolderCatalog::decide(const std::string& canonicalPath) const {
  return riro::FinderBackupAdmissionDecider::decide(canonicalPath, paths_);
}

void FolderCatalog::add(const std::string& canonicalPath) {
  if (canonicalPath.find('\n') != std::string::npos) {
    throw AppError("cannot add a path holding a line break to the catalogue " + file_.string());
  }
  std::ostringstream contents;
  for (const auto& path : paths_) contents << path << '\n';
  contents << canonicalPath << '\n';
  riro::platform::writeFileAtomically(file_, contents.str());
  paths_.push_back(canonicalPath);
}

}  // namespace harborlift
