#include "core/backup/BackupMappingStore.hpp"

#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/AtomicFile.hpp"

namespace riro {
namespace {

using Json = nlohmann::json;

// A mapping file larger than this is not read: a million files stay far below it.
constexpr std::uintmax_t kMaxMappingBytes = 1u << 30;

Json fileJson(const MappedFile& file) {
  return Json::array({file.remoteID, file.size, file.modificationTimeNs, file.changeTimeNs, file.inode});
}

MappedFile fileFromJson(const Json& value, std::size_t first) {
  return MappedFile{value.at(first).get<std::string>(), value.at(first + 1).get<std::int64_t>(),
                    value.at(first + 2).get<std::int64_t>(), value.at(first + 3).get<std::int64_t>(),
                    value.at(first + 4).get<std::uint64_t>()};
}

Json rootJson(const MappedRoot& root) {
  Json value = {{"id", root.rootID}};
  if (root.remoteFolderID) value["remoteFolderID"] = *root.remoteFolderID;
  return value;
}

MappedRoot rootFromJson(const Json& value) {
  MappedRoot root{value.at("id").get<std::string>(), std::nullopt};
  if (value.contains("remoteFolderID")) root.remoteFolderID = value.at("remoteFolderID").get<std::string>();
  return root;
}

BackupMapping decode(const std::string& text) {
  const Json json = Json::parse(text);
  if (json.at("version").get<int>() != 1) throw std::runtime_error("unknown mapping version");
  BackupMapping mapping;
  for (const auto& [path, root] : json.at("roots").items()) mapping.roots.emplace(path, rootFromJson(root));
  const Json& folders = json.at("folders");
  mapping.folders.reserve(folders.size());
  for (const auto& [key, id] : folders.items()) mapping.folders.emplace(key, id.get<std::string>());
  const Json& files = json.at("files");
  mapping.files.reserve(files.size());
  for (const auto& [key, file] : files.items()) mapping.files.emplace(key, fileFromJson(file, 0));
  return mapping;
}

std::string encode(const BackupMapping& mapping) {
  Json roots = Json::object();
  for (const auto& [path, root] : mapping.roots) roots[path] = rootJson(root);
  Json folders = Json::object();
  for (const auto& [key, id] : mapping.folders) folders[key] = id;
  Json files = Json::object();
  for (const auto& [key, file] : mapping.files) files[key] = fileJson(file);
  const Json json = {{"version", 1}, {"roots", std::move(roots)}, {"folders", std::move(folders)}, {"files", std::move(files)}};
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Applies one journal line; false for a line that does not decode (a torn last write).
bool replay(BackupMapping& mapping, const std::string& line) {
  const Json entry = Json::parse(line, nullptr, /*allow_exceptions=*/false);
  try {
    if (!entry.is_array() || entry.empty()) return false;
    const std::string kind = entry.at(0).get<std::string>();
    const std::string key = entry.at(1).get<std::string>();
    if (kind == "f") {
      mapping.files.insert_or_assign(key, fileFromJson(entry, 2));
    } else if (kind == "d") {
      mapping.folders.insert_or_assign(key, entry.at(2).get<std::string>());
    } else if (kind == "r") {
      mapping.roots.insert_or_assign(key, rootFromJson(entry.at(2)));
    } else {
      return false;
    }
    return true;
  } catch (const Json::exception&) {
    return false;
  }
}

std::string readAll(const std::filesystem::path& file, bool& exists) {
  std::ifstream in(file, std::ios::binary);
  exists = static_cast<bool>(in);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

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
  std::error_code error;
  if (std::filesystem::file_size(file_, error) <= kMaxMappingBytes || error) {
    bool exists = false;
    const std::string text = readAll(file_, exists);
    if (exists) {
      try {
        mapping = decode(text);
      } catch (const std::exception&) {
        mapping = {};
        std::error_code ignored;
        std::filesystem::copy_file(file_, file_.string() + ".unreadable",
                                   std::filesystem::copy_options::overwrite_existing, ignored);
      }
    }
  }
  std::ifstream journal(journalPath(), std::ios::binary);
  for (std::string line; std::getline(journal, line);) replay(mapping, line);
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
    journal_ = std::ofstream();
    throw std::system_error(std::make_error_code(std::errc::io_error), "cannot write " + journalPath().string());
  }
}

void BackupMappingStore::journalFile(const std::string& key, const MappedFile& file) {
  Json entry = fileJson(file);
  entry.insert(entry.begin(), {"f", key});
  append(entry.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void BackupMappingStore::journalFolder(const std::string& key, const std::string& remoteID) {
  append(Json::array({"d", key, remoteID}).dump(-1, ' ', false, Json::error_handler_t::replace));
}

void BackupMappingStore::journalRoot(const std::string& path, const MappedRoot& root) {
  append(Json::array({"r", path, rootJson(root)}).dump(-1, ' ', false, Json::error_handler_t::replace));
}

void BackupMappingStore::commit(const BackupMapping& mapping) {
  std::filesystem::create_directories(file_.parent_path());
  const auto lock = platform::FileLock::exclusive(file_.string() + ".lock");
  platform::writeFileAtomically(file_, encode(mapping), 0600);
  journal_ = std::ofstream();
  std::filesystem::remove(journalPath());
}

}  // namespace riro
