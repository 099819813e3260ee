/*
 * Keeps the backup mapping as one JSON file plus an append-only journal beside it. load decodes
 * the file and replays each journal line over it in order. The journal methods encode a single
 * entry and append it as a flushed line, opening the journal on first use. commit writes the whole
 * mapping atomically and then removes the journal, so replay should start only from what the last
 * commit wrote.
 */
#include "core/backup/BackupMappingStore.hpp"

#include <system_error>

#include "core/backup/BackupMappingCodec.hpp"
#include "platform/AtomicFile.hpp"
#include "platform/BoundedFileRead.hpp"

namespace riro {
namespace {

// A mapping file larger than this is not read: a million files stay far below it.
constexpr std::uintmax_t kMaxMappingBytes = 1u << 30;

}  // namespace

std::filesystem::path BackupMappingStore::fileInContainer(const std::filesystem::path& container) {
  return container / "Library" / "Application Support" / "Harborlift" / fileName;
}

BackupMappingStore::BackupMappingStore(std::filesystem::path file) : file_(std::move(file)) {}

std::filesystem::path BackupMappingStore::journalPath() const {
  return std::filesystem::path(file_.string() + ".journal");
}

BackupMapping BackupMappingStore::load() const {
  BackupMapping mapping;
  // With no text from the file, the mapping starts empty and only the journal is replayed.
  if (const auto text = platform::readWholeFile(file_, kMaxMappingBytes)) {
    try {
      mapping = BackupMappingCodec::decode(*text);
    } catch (const std::exception&) {
      mapping = {};
      std::error_code ignored;
      // The copy's own error is ignored, so a failed copy still loads an empty mapping.
      std::filesystem::copy_file(file_, file_.string() + ".unreadable", std::filesystem::copy_options::overwrite_existing,
                                 ignored);
    }
  }
  if (const auto journal = platform::readWholeFile(journalPath(), kMaxMappingBytes)) {
    std::string_view lines = *journal;
    // Lines are applied in the order they were written, so a later entry for the same key replaces
    // an earlier one. A last line without a newline is still tried, and replay's false for a torn
    // or unknown line is ignored.
    while (!lines.empty()) {
      const auto end = lines.find('\n');
      BackupMappingCodec::replay(mapping, lines.substr(0, end));
      lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
    }
  }
  return mapping;
}

void BackupMappingStore::append(const std::string& line) {
  if (!journal_.is_open()) {
    std::filesystem::create_directories(file_.parent_path());
    journal_.open(journalPath(), std::ios::binary | std::ios::app);
  }
  journal_ << line << '\n';
  journal_.flush();
  if (!journal_) {
    // A fresh, closed stream makes the next append reopen the journal instead of writing to a
    // failed stream.
    journal_ = std::ofstream();
    throw std::system_error(std::make_error_code(std::errc::io_error), "cannot write " + journalPath().string());
  }
}

void BackupMappingStore::journalFile(const std::string& key, const MappedFile& file) {
  append(BackupMappingCodec::fileLine(key, file));
}

void BackupMappingStore::journalFolder(const std::string& key, const std::string& remoteID) {
  append(BackupMappingCodec::folderLine(key, remoteID));
}

void BackupMappingStore::journalRoot(const std::string& path, const MappedRoot& root) {
  append(BackupMappingCodec::rootLine(path, root));
}

void BackupMappingStore::commit(const BackupMapping& mapping) {
  std::filesystem::create_directories(file_.parent_path());
  const auto lock = platform::FileLock::exclusive(file_.string() + ".lock");
  // The mapping is written before the journal is removed. If the process stops between the two
  // steps, the leftover lines are replayed over a file that already holds their values.
  platform::writeFileAtomically(file_, BackupMappingCodec::encode(mapping), 0600);
  // The stream is closed before the file is removed, and the next append opens a new journal.
  journal_ = std::ofstream();
  std::filesystem::remove(journalPath());
}

}  // namespace riro
