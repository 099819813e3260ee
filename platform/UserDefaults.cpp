/*
 * Implements the typed reads shared by every UserDefaults, plus a file-backed and an in-memory
 * store. The typed reads call objectForKey and convert by the stored value's type, using small
 * text and number helpers. The file-backed store caches a parsed snapshot of its domain file with
 * a stamp of the file's identity; each read stats the file under mutex_ and reparses only when the
 * stamp differs. Writes bypass the snapshot: under mutex_ and an exclusive flock on the directory
 * they re-read the file, change one key, reset the stamp and hand the whole dictionary to
 * PropertyList::writeFile.
 */
#include "platform/UserDefaults.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>
#include <system_error>

#include "platform/FileDescriptor.hpp"
#include "platform/UserDirectories.hpp"

namespace riro::platform {
namespace {

constexpr std::string_view kFileSuffix = ".plist";
// The file name is the domain plus ".plist" and must fit 255 bytes, leaving 255 - 6 = 249 bytes
// for the domain.
constexpr std::size_t kMaxDomainBytes = 255 - kFileSuffix.size();

// Space plus the control characters 9 through 13 (tab, newline, vertical tab, form feed, carriage
// return).
bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view skipSpaces(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  return text;
}

// Reads leading digits after spaces and one sign and stops at the first non-digit, so "12abc"
// gives 12, "3.9" gives 3, and text without digits gives 0.
std::int64_t integerFromText(std::string_view text) {
  text = skipSpaces(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Accumulate toward the sign so INT64_MIN is reachable; saturate on overflow.
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    const int digit = c - '0';
    // For "-9223372036854775808" the last step is -922337203685477580 × 10 - 8, which fits; the
    // positive value 9223372036854775808 would not.
    if (__builtin_mul_overflow(value, 10, &value) ||
        __builtin_add_overflow(value, negative ? -digit : digit, &value)) {
      return negative ? std::numeric_limits<std::int64_t>::min()
                      : std::numeric_limits<std::int64_t>::max();
    }
  }
  return value;
}

std::int64_t integerFromReal(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exact as a double; anything at or beyond it saturates.
  if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

// from_chars rejects a leading '+', so it is stripped first; "+2.5x" parses as 2.5, stopping at
// 'x'. Any from_chars error, including text with no number, gives 0.
double realFromText(std::string_view text) {
  text = skipSpaces(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() ? value : 0;
}

// Skipping the sign and leading zeros makes "-007" true and "000" false; only the first remaining
// character decides.
bool boolFromText(std::string_view text) {
  text = skipSpaces(text);
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  while (!text.empty() && text.front() == '0') text.remove_prefix(1);
  if (text.empty()) return false;
  const char c = text.front();
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// to_chars gives the shortest text that reads back as the same double: -2.75 gives "-2.75" and
// 1e300 gives "1e+300". A failure gives an empty string.
std::string realText(double value) {
  std::array<char, 32> buffer{};
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return error == std::errc() ? std::string(buffer.data(), end) : std::string();
}

// The domain becomes one file name under the directory, so empty, dot names, separators and NUL
// are refused; 249 bytes pass and 250 throw.
std::string checkedDomain(std::string domain) {
  if (domain.empty() || domain == "." || domain == ".." ||
      domain.find_first_of(std::string_view("/\0", 2)) != std::string::npos ||
      domain.size() > kMaxDomainBytes) {
    throw std::invalid_argument("\"" + domain +
                                "\" cannot name a defaults domain (it must be a file name)");
  }
  return domain;
}

}  // namespace

// --- UserDefaults ---

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
  const auto value = objectForKey(key);
  if (!value) return std::nullopt;
  if (const auto* text = value->getIf<std::string>()) return *text;
  if (const auto* integer = value->getIf<std::int64_t>()) return std::to_string(*integer);
  if (const auto* real = value->getIf<double>()) return realText(*real);
  if (const auto* flag = value->getIf<bool>()) return *flag ? "1" : "0";
  return std::nullopt;
}

std::int64_t UserDefaults::integerForKey(std::string_view key) const {
  const auto value = objectForKey(key);
  if (!value) return 0;
  if (const auto* integer = value->getIf<std::int64_t>()) return *integer;
  if (const auto* real = value->getIf<double>()) return integerFromReal(*real);
  if (const auto* flag = value->getIf<bool>()) return *flag ? 1 : 0;
  if (const auto* text = value->getIf<std::string>()) return integerFromText(*text);
  return 0;
}

double UserDefaults::doubleForKey(std::string_view key) const {
  const auto value = objectForKey(key);
  if (!value) return 0;
  if (const auto* real = value->getIf<double>()) return *real;
  if (const auto* integer = value->getIf<std::int64_t>()) return static_cast<double>(*integer);
  if (const auto* flag = value->getIf<bool>()) return *flag ? 1 : 0;
  if (const auto* text = value->getIf<std::string>()) return realFromText(*text);
  return 0;
}

bool UserDefaults::boolForKey(std::string_view key) const {
  const auto value = objectForKey(key);
  if (!value) return false;
  if (const auto* flag = value->getIf<bool>()) return *flag;
  if (const auto* integer = value->getIf<std::int64_t>()) return *integer != 0;
  // NaN compares unequal to 0, so it needs its own check to read as false.
  if (const auto* real = value->getIf<double>()) return *real != 0 && !std::isnan(*real);
  if (const auto* text = value->getIf<std::string>()) return boolFromText(*text);
  return false;
}

// --- PersistentUserDefaults ---

namespace {

// Result of one read of the domain file: missing has no values and no problem, usable carries the
// dictionary, and unusable carries the reason.
struct DomainFile {
  enum class State { missing, usable, unusable };
  State state = State::missing;
  PropertyList::Dictionary values;
  std::string problem;  // why an existing file is unusable
};

std::string errnoText(int error) { return std::generic_category().message(error); }

using FileStamp = std::array<std::int64_t, 7>;
// A size of -1 tells "no file" apart from an existing empty file, whose size is 0.
constexpr FileStamp kMissingFile{0, 0, -1, 0, 0, 0, 0};

// Seconds and nanoseconds stay apart: as one count of nanoseconds they overflow after 2262.
FileStamp stampOf(const struct stat& status) {
  return {static_cast<std::int64_t>(status.st_dev), static_cast<std::int64_t>(status.st_ino),
          static_cast<std::int64_t>(status.st_size),
          static_cast<std::int64_t>(status.st_mtim.tv_sec), static_cast<std::int64_t>(status.st_mtim.tv_nsec),
          static_cast<std::int64_t>(status.st_ctim.tv_sec), static_cast<std::int64_t>(status.st_ctim.tv_nsec)};
}

// Reads the domain file through one descriptor, so `stamp` describes the bytes read.
DomainFile readDomainFile(const std::filesystem::path& file, FileStamp& stamp) {
  DomainFile result;
  // Non-blocking, so a FIFO in the file's place cannot hang the reader.
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    const int error = errno;
    stamp = kMissingFile;
    // A missing file, or a missing directory on the path, reads as an empty domain rather than a
    // problem.
    if (error == ENOENT || error == ENOTDIR) return result;
    result.state = DomainFile::State::unusable;
    result.problem = "cannot read it: " + errnoText(error);
    return result;
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) {
    result.state = DomainFile::State::unusable;
    result.problem = "cannot read it: " + errnoText(errno);
    return result;
  }
  // The stamp comes from the open descriptor, so it describes the bytes read below even if the
  // path is replaced meanwhile.
  stamp = stampOf(status);
  // Each early return below leaves the file unusable; only a parsed dictionary sets it to usable.
  result.state = DomainFile::State::unusable;
  // Directories, devices and FIFOs are refused before any read.
  if (!S_ISREG(status.st_mode)) {
    result.problem = "it is not a regular file";
    return result;
  }
  std::string bytes;
  std::array<char, 64 * 1024> buffer{};
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    // A read interrupted by a signal is retried.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // The bytes of this version are unknown, so its stamp must not stand for them: the next
      // read tries again rather than keep an empty domain until the file changes.
      stamp = kMissingFile;
      result.problem = "cannot read it: " + errnoText(errno);
      return result;
    }
    if (got == 0) break;
    bytes.append(buffer.data(), static_cast<std::size_t>(got));
    // Checked after each chunk, so at most one 64 KiB buffer beyond the limit is ever held.
    if (bytes.size() > PropertyList::maxFileBytes) {
      result.problem = "it is larger than a defaults domain may be";
      return result;
    }
  }
  try {
    PropertyList parsed = PropertyList::parse(bytes);
    auto* dictionary = parsed.getIf<PropertyList::Dictionary>();
    if (dictionary == nullptr) {
      result.problem = "it holds a " + std::string(toString(parsed.type())) + ", not a dictionary";
      return result;
    }
    result.values = std::move(*dictionary);
    result.state = DomainFile::State::usable;
  } catch (const PropertyListError& error) {
    result.problem = std::string("it is not a property list: ") + error.what();
  } catch (const std::bad_alloc&) {
    // What no genuine domain needs: the file is refused, not the process.
    result.problem = "it needs more memory to read than there is";
  }
  return result;
}

void makePrivateDirectory(const std::filesystem::path& directory) {
  // Parents get default permissions; only the final directory is created with 0700, and an
  // existing one keeps its mode.
  if (directory.has_parent_path()) std::filesystem::create_directories(directory.parent_path());
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::filesystem::filesystem_error("cannot create the defaults directory", directory,
                                            std::error_code(errno, std::generic_category()));
  }
}

// Holds an exclusive flock(2) on a directory: the writers of one defaults directory take turns.
FileDescriptor lockDirectory(const std::filesystem::path& directory) {
  FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    throw std::filesystem::filesystem_error("cannot open the defaults directory", directory,
                                            std::error_code(errno, std::generic_category()));
  }
  // flock blocks until other holders release; EINTR restarts the wait and any other error throws.
  // The lock lasts while the returned descriptor stays open.
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      throw std::filesystem::filesystem_error("cannot lock the defaults directory", directory,
                                              std::error_code(errno, std::generic_category()));
    }
  }
  return fd;
}

}  // namespace

PersistentUserDefaults::PersistentUserDefaults(std::string domain)
    : PersistentUserDefaults(std::move(domain), defaultsDirectory()) {}

PersistentUserDefaults::PersistentUserDefaults(std::string domain, std::filesystem::path directory)
    : domain_(checkedDomain(std::move(domain))),
      directory_(std::move(directory)),
      file_(directory_ / (domain_ + std::string(kFileSuffix))) {}

std::filesystem::path PersistentUserDefaults::defaultsDirectory() {
  if (const char* dir = std::getenv("HARBORLIFT_DEFAULTS_DIR"); dir != nullptr && *dir != '\0') {
    return dir;
  }
  std::filesystem::path config;
  // A relative XDG_CONFIG_HOME is ignored, just like an unset one.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    config = xdg;
  } else {
    config = homeDirectory() / ".config";
  }
  return config / "harborlift" / "defaults";
}

// A path stat is compared with the stamp of the last read, and equal stamps skip parsing. The
// stored stamp is the one taken from the read's own descriptor, so a change between this stat and
// the open shows as a mismatch next time.
void PersistentUserDefaults::refresh() const {
  struct stat status {};
  const FileStamp current = ::stat(file_.c_str(), &status) == 0 ? stampOf(status) : kMissingFile;
  if (snapshotStamp_ == current) return;
  FileStamp read = kMissingFile;
  DomainFile loaded = readDomainFile(file_, read);
  snapshot_ = std::move(loaded.values);  // empty unless usable
  snapshotProblem_ = loaded.problem;
  snapshotStamp_ = read;
}

std::optional<std::string> PersistentUserDefaults::problem() const {
  std::lock_guard lock(mutex_);
  refresh();
  if (snapshotProblem_.empty()) return std::nullopt;
  return file_.string() + ": " + snapshotProblem_;
}

std::optional<PropertyList> PersistentUserDefaults::objectForKey(std::string_view key) const {
  std::lock_guard lock(mutex_);
  refresh();
  const auto found = snapshot_.find(key);
  if (found == snapshot_.end()) return std::nullopt;
  return found->second;
}

PropertyList::Dictionary PersistentUserDefaults::dictionaryRepresentation() const {
  std::lock_guard lock(mutex_);
  refresh();
  return snapshot_;
}

void PersistentUserDefaults::setObject(std::string_view key, PropertyList value) {
  std::lock_guard lock(mutex_);
  makePrivateDirectory(directory_);
  const FileDescriptor directoryLock = lockDirectory(directory_);
  // This read's stamp is discarded; snapshotStamp_ is reset below instead, since the file is about
  // to change.
  FileStamp ignored;
  DomainFile current = readDomainFile(file_, ignored);
  // Unusable means present but unreadable or not a dictionary; replacing it would destroy it, so
  // the write throws first. A missing file proceeds with an empty dictionary.
  if (current.state == DomainFile::State::unusable) {
    throw PropertyListError(file_.string() + ": " + current.problem + "; left unchanged");
  }
  auto found = current.values.find(key);
  if (found != current.values.end()) {
    // An equal value writes nothing, so the file and its stamp stay as they are.
    if (found->second == value) return;
    found->second = std::move(value);
  } else {
    current.values.emplace(std::string(key), std::move(value));
  }
  // An empty stamp matches no file stamp, so the next read reparses from disk instead of trusting
  // the snapshot.
  snapshotStamp_.reset();
  // The whole dictionary is written while the directory lock is still held, so no other writer can
  // read between this read and the replacement.
  PropertyList(std::move(current.values)).writeFile(file_, 0600);
}

bool PersistentUserDefaults::removeObject(std::string_view key) {
  std::lock_guard lock(mutex_);
  std::error_code error;
  // No file means no key: this returns false without creating the directory or taking the lock. An
  // error from exists also reads as absent.
  if (!std::filesystem::exists(file_, error)) return false;
  const FileDescriptor directoryLock = lockDirectory(directory_);
  FileStamp ignored;
  DomainFile current = readDomainFile(file_, ignored);
  if (current.state == DomainFile::State::unusable) {
    throw PropertyListError(file_.string() + ": " + current.problem + "; left unchanged");
  }
  const auto found = current.values.find(key);
  // An absent key writes nothing.
  if (found == current.values.end()) return false;
  current.values.erase(found);
  snapshotStamp_.reset();
  PropertyList(std::move(current.values)).writeFile(file_, 0600);
  return true;
}

// --- InMemoryUserDefaults ---

std::optional<PropertyList> InMemoryUserDefaults::objectForKey(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

PropertyList::Dictionary InMemoryUserDefaults::dictionaryRepresentation() const {
  std::lock_guard lock(mutex_);
  return values_;
}

void InMemoryUserDefaults::setObject(std::string_view key, PropertyList value) {
  std::lock_guard lock(mutex_);
  // Replaces an existing value or inserts a new one; unlike the file store, nothing is checked or
  // refused.
  values_.insert_or_assign(std::string(key), std::move(value));
}

bool InMemoryUserDefaults::removeObject(std::string_view key) {
  std::lock_guard lock(mutex_);
  const auto found = values_.find(key);
  if (found == values_.end()) return false;
  values_.erase(found);
  return true;
}

std::optional<PropertyList> globalDefaultsValue(std::string_view key) {
  // A fresh store per call starts with no stamp, so the global file is stat'ed and parsed on every
  // call.
  return PersistentUserDefaults(std::string(UserDefaults::globalDomain)).objectForKey(key);
}

}  // namespace riro::platform
