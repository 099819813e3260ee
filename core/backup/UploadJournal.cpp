/*
 * Keeps the upload journal both as JSON lines on disk and as a map in memory keyed by root and
 * relative path. The constructor replays the file into the map, or starts the file anew with only
 * a header when it is missing, unreadable, too large or for another destination. record appends
 * one line per stored copy, and forget rewrites the whole file atomically from the map. Paths and
 * item names are Base64-encoded so that bytes which are not UTF-8 can still be written as JSON
 * strings.
 */
#include "core/backup/UploadJournal.hpp"

#include <nlohmann/json.hpp>

#include "base/Base64.hpp"
#include "platform/AtomicFile.hpp"
#include "platform/BoundedFileRead.hpp"

namespace riro {
namespace {

using Json = nlohmann::json;

// A journal larger than this is not read: the copies of one run stay far below it.
constexpr std::uintmax_t kMaxJournalBytes = 256u << 20;

std::string header(const std::string& destinationID) { return Json{{"destination", destinationID}}.dump() + "\n"; }

std::string line(const std::string& rootID, const std::string& relative, std::int64_t size, std::int64_t mtime,
                 std::int64_t ctime, std::uint64_t inode, const ContentReference& content) {
  return Json{{"root", rootID},
              {"pathBase64", encodeBase64(relative)},
              {"size", size},
              {"mtime", mtime},
              {"ctime", ctime},
              {"ino", inode},
              {"itemBase64", encodeBase64(content.item)},
              {"revision", content.revision},
              {"sha256", platform::toHex(content.sha256)}}
             .dump() +
         "\n";
}

}  // namespace

UploadJournal::UploadJournal(std::filesystem::path file, std::string destinationID)
    : file_(std::move(file)), destinationID_(std::move(destinationID)) {
  const auto text = platform::readWholeFile(file_, kMaxJournalBytes);
  bool ours = false;
  if (text) {
    std::string_view lines = *text;
    // Each pass takes one newline-terminated line: the first must be the header, and every later
    // one is an entry.
    for (bool first = true; !lines.empty(); first = false) {
      const auto end = lines.find('\n');
      if (end == std::string_view::npos) break;  // torn: the process died writing it
      const std::string_view line = lines.substr(0, end);
      lines.remove_prefix(end + 1);
      try {
        const Json value = Json::parse(line);
        if (first) {
          ours = value.at("destination").get<std::string>() == destinationID_;
          if (!ours) break;
          continue;
        }
        const auto sha = platform::sha256FromHex(value.at("sha256").get<std::string>());
        const auto relative = decodeBase64(value.at("pathBase64").get<std::string>());
        const auto item = decodeBase64(value.at("itemBase64").get<std::string>());
        // A line whose fields are present but whose hex or Base64 does not decode is skipped. A
        // later line for the same key overwrites an earlier one, so the last record wins.
        if (!sha || !relative || !item) continue;
        entries_[{value.at("root").get<std::string>(), *relative}] =
            Entry{value.at("size").get<std::int64_t>(), value.at("mtime").get<std::int64_t>(),
                  value.at("ctime").get<std::int64_t>(), value.at("ino").get<std::uint64_t>(),
                  ContentReference{*item, value.at("revision").get<std::string>(), *sha}};
      } catch (const Json::exception&) {
        // Only a malformed header ends the read. A malformed entry line, including one missing a
        // field, is skipped and reading goes on.
        if (first) break;
      }
    }
  }
  // A foreign or unreadable journal is replaced by a file holding only this destination's header,
  // so later appends follow it.
  if (!ours) {
    entries_.clear();
    rewrite();
  }
}

std::optional<ContentReference> UploadJournal::find(const std::string& rootID, const std::string& relative,
                                                    const SnapshotNode& now) const {
  const auto found = entries_.find({rootID, relative});
  if (found == entries_.end()) return std::nullopt;
  const Entry& entry = found->second;
  // All four stamp fields must match; if any one differs, the file may have changed since its copy
  // was stored.
  if (entry.size != now.size || entry.modificationTimeNs != now.modificationTimeNs ||
      entry.changeTimeNs != now.changeTimeNs || entry.inode != now.inode) {
    return std::nullopt;
  }
  return entry.content;
}

void UploadJournal::record(const std::string& rootID, const std::string& relative, const SnapshotNode& node) {
  // A node without content leaves nothing for a later run to take over, so nothing is written.
  if (!node.content) return;
  entries_[{rootID, relative}] = Entry{node.size, node.modificationTimeNs, node.changeTimeNs, node.inode, *node.content};
  // The stream is opened lazily in append mode, so lines go after whatever the constructor or the
  // last rewrite left.
  if (!out_.is_open()) out_.open(file_, std::ios::binary | std::ios::app);
  out_ << line(rootID, relative, node.size, node.modificationTimeNs, node.changeTimeNs, node.inode, *node.content);
  out_.flush();
}

void UploadJournal::forget(const std::string& rootID) {
  const auto before = entries_.size();
  std::erase_if(entries_, [&](const auto& entry) { return entry.first.first == rootID; });
  // The file is rewritten only when something was actually dropped.
  if (entries_.size() != before) rewrite();
}

void UploadJournal::rewrite() {
  // Closing first makes the next record reopen the file by name, so it appends to the replacement
  // written below instead of to the file that replacement displaces.
  out_.close();
  std::string text = header(destinationID_);
  for (const auto& [key, entry] : entries_) {
    text += line(key.first, key.second, entry.size, entry.modificationTimeNs, entry.changeTimeNs, entry.inode,
                 entry.content);
  }
  try {
    std::filesystem::create_directories(file_.parent_path());
    // Mode 0600 lets only the owner read and write the journal.
    platform::writeFileAtomically(file_, text, 0600);
  } catch (const std::exception&) {
    // Without a journal a killed run merely copies again.
  }
}

}  // namespace riro
