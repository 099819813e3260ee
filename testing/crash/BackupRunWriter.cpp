// Whole backups to a destination folder, killed anywhere: mid-copy, while its trees or its
// snapshot are written, while pruning. Each backup first brings the source tree to its own
// generation (a few files edited), then backs it up as `harborlift backup` does.
//
// After every kill the destination shows only the source's own entries (in-progress copies
// live in the provider's hidden area), every file and kept revision there is one whole version
// the writer produced, and each file is at least as new as the last acknowledged backup left
// it. While too few backups have followed for pruning to have dropped it, the version that
// backup left is still the current content or a kept revision. Every snapshot there decodes,
// and the newest restores: each of its files is there, matches its SHA-256, and is a whole
// version at least as new as the last acknowledged backup left it.
#include <algorithm>
#include <charconv>
#include <fstream>
#include <memory>
#include <set>

#include "core/backup/BackupLock.hpp"
#include "core/backup/BackupRun.hpp"
#include "core/providers/FolderStorageProvider.hpp"
#include "core/providers/MockTokenProvider.hpp"
#include "platform/AtomicFile.hpp"
#include "platform/RunBlocking.hpp"
#include "platform/Sha256.hpp"
#include "testing/FolderDestination.hpp"
#include "testing/crash/CrashWriters.hpp"

namespace riro::testing {
namespace {

namespace fs = std::filesystem;

// A few backups per run, so that a kill drawn from a whole run's length lets most runs
// acknowledge some.
constexpr std::int64_t kBackupsPerRun = 4;
constexpr std::int64_t kKeepRevisions = 3;
constexpr std::int64_t kLargeFile = 100 << 10;

struct SourceFile {
  std::string path;  // relative to the source folder, "/"-separated
  std::int64_t size;
};

// 30 files in three folders; the six photos are large enough that a kill often lands inside
// their copy.
const std::vector<SourceFile>& sourceFiles() {
  static const std::vector<SourceFile> files = [] {
    std::vector<SourceFile> list;
    for (int i = 0; i < 4; ++i) list.push_back({"readme-" + std::to_string(i) + ".txt", 700 + 300 * i});
    for (int i = 0; i < 12; ++i) list.push_back({"notes/note-" + std::to_string(i) + ".md", 1024 + 512 * i});
    for (int i = 0; i < 6; ++i) list.push_back({"photos/img-" + std::to_string(i) + ".raw", (160 + 48 * i) << 10});
    for (int i = 0; i < 8; ++i) list.push_back({"photos/2026/thumb-" + std::to_string(i) + ".jpg", 3000 + 200 * i});
    return list;
  }();
  return files;
}

const std::set<std::string>& sourceFolders() {
  static const std::set<std::string> folders = {"notes", "photos", "photos/2026"};
  return folders;
}

std::uint64_t splitMix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::uint64_t hashOf(std::string_view text) {
  std::uint64_t hash = 0xCBF29CE484222325ull;
  for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
  return hash;
}

// Whether run `generation` edits `file`. The first run writes everything; every run edits the
// photos, so that each run copies about as much as the last whatever earlier kills left
// undone, and a kill drawn from the last finished run's length lands anywhere in the next.
bool editedIn(const SourceFile& file, std::int64_t generation) {
  if (generation <= 1 || (file.size >= kLargeFile && generation % 2 == 1)) return true;
  std::uint64_t state = hashOf(file.path) ^ static_cast<std::uint64_t>(generation);
  return splitMix(state) % 5 == 0;
}

// The generation whose version of `file` the source holds once run `generation` has edited.
std::int64_t versionAt(const SourceFile& file, std::int64_t generation) {
  while (!editedIn(file, generation)) --generation;
  return std::max<std::int64_t>(generation, 1);
}

// One version: a header naming it, then bytes drawn from it; the size varies a little.
std::string contentOf(const SourceFile& file, std::int64_t generation) {
  std::string bytes = file.path + " " + std::to_string(generation) + "\n";
  const auto size = static_cast<std::size_t>(file.size + (generation % 5) * 97);
  std::uint64_t state = hashOf(file.path) * 31 + static_cast<std::uint64_t>(generation);
  while (bytes.size() < size) {
    const std::uint64_t word = splitMix(state);
    bytes.append(reinterpret_cast<const char*>(&word), std::min<std::size_t>(8, size - bytes.size()));
  }
  return bytes;
}

// The generation a file's header names; absent when it names another file or none.
std::optional<std::int64_t> generationOf(const std::string& bytes, const SourceFile& file) {
  const std::string prefix = file.path + " ";
  const auto end = bytes.find('\n');
  if (!bytes.starts_with(prefix) || end == std::string::npos) return std::nullopt;
  std::int64_t generation = 0;
  const auto [next, error] = std::from_chars(bytes.data() + prefix.size(), bytes.data() + end, generation);
  if (error != std::errc() || next != bytes.data() + end) return std::nullopt;
  return generation;
}

// The generation named by the header of the file at `path`, read alone.
std::optional<std::int64_t> headerGeneration(const fs::path& path, const SourceFile& file) {
  std::ifstream in(path, std::ios::binary);
  std::string header;
  if (!in || !std::getline(in, header)) return std::nullopt;
  return generationOf(header + "\n", file);
}

// The generation of a whole version the writer produced; absent for anything else.
std::optional<std::int64_t> wholeVersion(const std::string& bytes, const SourceFile& file) {
  const auto generation = generationOf(bytes, file);
  if (!generation || *generation < 1 || versionAt(file, *generation) != *generation) return std::nullopt;
  if (bytes != contentOf(file, *generation)) return std::nullopt;
  return generation;
}

fs::path sourceFolder(const fs::path& directory) { return directory / "source"; }
fs::path destinationFolder(const fs::path& directory) { return directory / "destination"; }

// On the destination: the top-level folder the run makes for the source, and a file's id.
std::string destinationID(const SourceFile& file) { return "source/" + file.path; }

// Brings the source to `generation` as an editor would, each file replaced whole. A kill
// mid-way may leave the editor's temporary behind; it is cleared first, as it never belongs to
// the tree that is backed up.
void editSource(const fs::path& source, std::int64_t generation) {
  for (const auto& folder : sourceFolders()) fs::create_directories(source / folder);
  std::vector<fs::path> leftovers;
  for (const auto& entry : fs::recursive_directory_iterator(source)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".") && name.ends_with(".tmp")) leftovers.push_back(entry.path());
  }
  for (const auto& leftover : leftovers) fs::remove(leftover);
  for (const SourceFile& file : sourceFiles()) {
    const std::int64_t version = versionAt(file, generation);
    if (headerGeneration(source / file.path, file) == version) continue;
    // Whole, by rename; not flushed to disk, which a kill does not need and which would make
    // editing, not the backup, most of a run.
    const fs::path target = source / file.path;
    const fs::path temporary = target.parent_path() / platform::temporaryFileName(target.filename().string());
    std::ofstream(temporary, std::ios::binary) << contentOf(file, version);
    fs::remove(target);  // ext4 flushes a file renamed over another, slowing editing down again
    fs::rename(temporary, target);
  }
}

// What the check carries from one run to the next.
struct History {
  std::int64_t latestAcknowledged = 0;     // the newest backup acknowledged, 0 for none
  std::int64_t runsSinceAcknowledged = 0;  // runs checked since one acknowledged it
};

// The destination's entries outside its hidden area: each must be one of the source's.
void checkEntries(const fs::path& destination, CrashCheck& check) {
  std::set<std::string> expected = {"source"};
  for (const auto& folder : sourceFolders()) expected.insert("source/" + folder);
  for (const SourceFile& file : sourceFiles()) expected.insert(destinationID(file));
  std::error_code error;
  for (fs::recursive_directory_iterator it(destination, error), end; !error && it != end; it.increment(error)) {
    const std::string relative = it->path().lexically_relative(destination).generic_string();
    if (relative == FolderStorageProvider::hiddenAreaName) {
      it.disable_recursion_pending();
      continue;
    }
    if (!expected.contains(relative)) check.damage.push_back(it->path().string() + " passes for an entry");
  }
  if (error) check.damage.push_back("cannot walk " + destination.string() + ": " + error.message());
}

// The generations of the kept revisions of `file`; torn ones are damage.
std::set<std::int64_t> revisionsOf(const fs::path& destination, const SourceFile& file, CrashCheck& check) {
  std::set<std::int64_t> generations;
  const std::string key = platform::toHex(platform::sha256Of(destinationID(file)));
  const fs::path folder =
      destination / FolderStorageProvider::hiddenAreaName / "revisions" / key.substr(0, 2) / key;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (!entry.is_regular_file()) continue;
    const auto bytes = readWholeFile(entry.path());
    const auto generation = bytes ? wholeVersion(*bytes, file) : std::nullopt;
    if (!generation) {
      check.damage.push_back("revision " + entry.path().string() + " is not a whole version");
    } else {
      generations.insert(*generation);
    }
  }
  return generations;
}

// Every snapshot decodes, and the newest restores: every file of the source is in it, its
// stored copy is there and matches its SHA-256, and is a whole version at least as new as the
// acknowledged backup `acknowledgedRun` left it.
void checkNewestSnapshot(const fs::path& path, std::int64_t acknowledgedRun, CrashCheck& check) {
  FolderDestination destination(path);
  SnapshotRepository& repository = destination.repository();
  const auto roots = platform::runBlocking(repository.roots());
  for (const std::string& problem : roots.problems) check.damage.push_back(problem);
  if (roots.records.empty()) {
    if (acknowledgedRun > 0) check.lost.push_back(acknowledgedRun);
    return;
  }
  const RootRecord& root = roots.records.front();
  const auto snapshots = platform::runBlocking(repository.snapshots(root));
  for (const std::string& problem : snapshots.problems) check.damage.push_back(problem);
  if (snapshots.snapshots.empty()) {
    if (acknowledgedRun > 0) check.lost.push_back(acknowledgedRun);
    return;
  }
  const Snapshot& newest = snapshots.snapshots.back();
  bool lost = false;
  for (const SourceFile& file : sourceFiles()) {
    try {
      const SnapshotNode node = platform::runBlocking(SnapshotSelection::nodeAt(repository, root, newest, file.path));
      if (!node.content) throw std::runtime_error("has no content");
      auto sink = std::make_shared<MemoryContentSink>(std::size_t{16} << 20);
      std::shared_ptr<ContentSink> into = sink;
      platform::runBlocking(destination.provider().downloadContent(node.content->item, node.content->revision, into,
                                                                   destination.tokens()));
      if (platform::sha256Of(sink->bytes()) != node.content->sha256) {
        check.damage.push_back(file.path + " in snapshot " + newest.id + " does not match its SHA-256");
        continue;
      }
      const auto version = wholeVersion(sink->bytes(), file);
      if (!version) {
        check.damage.push_back(file.path + " in snapshot " + newest.id + " is not a whole version");
      } else if (acknowledgedRun > 0 && *version < versionAt(file, acknowledgedRun)) {
        lost = true;
      }
    } catch (const std::exception& error) {
      check.damage.push_back(file.path + " in snapshot " + newest.id + " does not restore: " + error.what());
    }
  }
  if (lost) check.lost.push_back(acknowledgedRun);
}

}  // namespace

CrashWriter backupRunWriter() {
  CrashWriter writer;
  writer.name = "backup run";
  writer.prepare = [](const fs::path& directory) { FolderDestination destination(destinationFolder(directory)); };
  // Operation n is one backup: edit the source to generation n, back it up as `harborlift
  // backup` does, acknowledge. A killed backup leaves its copies for the next to finish.
  writer.run = [](const fs::path& directory, std::int64_t first, const auto& acknowledge) {
    for (std::int64_t generation = first; generation < first + kBackupsPerRun; ++generation) {
      editSource(sourceFolder(directory), generation);
      const BackupLock lock = BackupLock::acquire(directory);
      FolderDestination destination(destinationFolder(directory));
      destination.provider().removeLeftoverPartials();
      BackupSettings settings = FolderDestination::ownerSettings();
      settings.keepRevisions = kKeepRevisions;
      const BackupOutcome outcome = destination.backUp({sourceFolder(directory).string()}, std::move(settings));
      if (!outcome.report.success) {
        throw std::runtime_error("the backup failed: " + outcome.report.notes.value_or("no notes") +
                                 (outcome.failures.empty() ? "" : "; " + outcome.failures.front().reason));
      }
      acknowledge(generation);
    }
  };
  writer.operationsPerRun = kBackupsPerRun;
  writer.check = [history = std::make_shared<History>()](const fs::path& directory,
                                                         const std::vector<std::int64_t>& acknowledged) {
    CrashCheck check;
    if (!acknowledged.empty() && acknowledged.back() != history->latestAcknowledged) {
      history->latestAcknowledged = acknowledged.back();
      history->runsSinceAcknowledged = 0;
    } else {
      ++history->runsSinceAcknowledged;
    }

    const fs::path destination = destinationFolder(directory);
    checkNewestSnapshot(destination, history->latestAcknowledged, check);
    checkEntries(destination, check);
    const std::int64_t acknowledgedRun = history->latestAcknowledged;
    bool lost = false;
    for (const SourceFile& source : sourceFiles()) {
      const auto bytes = readWholeFile(destination / destinationID(source));
      std::optional<std::int64_t> current;
      if (bytes) {
        current = wholeVersion(*bytes, source);
        if (!current) check.damage.push_back(destinationID(source) + " on the destination is not a whole version");
      }
      const std::set<std::int64_t> revisions = revisionsOf(destination, source, check);
      if (acknowledgedRun == 0 || (bytes && !current)) continue;
      const std::int64_t left = versionAt(source, acknowledgedRun);
      if (!current || *current < left) lost = true;
      // Each backup replaces a file at most once, and since that acknowledgement at most one
      // backup ran in each run (the one killed), so pruning cannot yet have dropped it.
      if (current && *current > left && history->runsSinceAcknowledged + 1 <= kKeepRevisions &&
          !revisions.contains(left)) {
        lost = true;
      }
    }
    if (lost && std::find(check.lost.begin(), check.lost.end(), acknowledgedRun) == check.lost.end()) {
      check.lost.push_back(acknowledgedRun);
    }
    return check;
  };
  return writer;
}

}  // namespace riro::testing
