// The user-defaults store: named settings of one domain (an application's identifier, or the
// global domain), with the accessors' conversions callers of such a store expect.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/PropertyList.hpp"

namespace riro::platform {

// A store of property-list values under text keys. Two implementations: PersistentUserDefaults
// (one file per domain, shared by every process of the user) and InMemoryUserDefaults (tests).
// Every member function may be called from any thread.
class UserDefaults {
 public:
  // The domain whose values apply to every application ("AppleInterfaceStyle", ...).
  static constexpr std::string_view globalDomain = ".GlobalPreferences";

  virtual ~UserDefaults() = default;

  // The stored value, of whatever type; absent when the key is missing.
  virtual std::optional<PropertyList> objectForKey(std::string_view key) const = 0;

  // Every key and value of the domain.
  virtual PropertyList::Dictionary dictionaryRepresentation() const = 0;

  // Stores `value` under `key`, replacing what was there.
  virtual void setObject(std::string_view key, PropertyList value) = 0;

  // Removes `key`; false when it was not there.
  virtual bool removeObject(std::string_view key) = 0;

  // --- Typed reads: they never fail; a missing or unconvertible value gives the fallback ---

  // A string as stored; an integer or real as its decimal text ("42", "1.5"); a boolean as
  // "1" or "0". Absent for a missing key and for dates, data, arrays and dictionaries.
  std::optional<std::string> stringForKey(std::string_view key) const;

  // An integer as stored; a real truncated toward zero (saturating, NaN gives 0); a boolean as
  // 1 or 0; a string by its leading decimal integer after optional spaces and one sign ("42",
  // " -7", "12abc" → 12, "3.9" → 3, "abc" → 0, saturating on overflow). Anything else, or a
  // missing key, gives 0.
  std::int64_t integerForKey(std::string_view key) const;

  // A real as stored; an integer or boolean converted; a string by its leading decimal number
  // ("2.5x" → 2.5). Anything else, or a missing key, gives 0.
  double doubleForKey(std::string_view key) const;

  // A boolean as stored; a number that is not 0 (nor NaN) is true; a string is true when,
  // after optional spaces, an optional sign and leading zeros, it starts with "Y", "y", "T",
  // "t" or a digit 1-9 ("YES", "true", "1"). Anything else, or a missing key, is false.
  bool boolForKey(std::string_view key) const;
};

// One domain persisted as an XML property list (a dictionary) in
// `<directory>/<domain>.plist`, written with mode 0600 in a directory created with mode 0700.
//
// Other processes' writes are seen by the next read: every read checks the file's identity
// (device, inode, size, modification and change times) and parses it again only when it
// changed. A missing, unreadable or malformed file reads as an empty domain, and so does one
// that would take more memory to read than the process can get; after a failed read the next
// read tries the file again.
//
// A write re-reads the file, changes the one key and replaces the file atomically, holding an
// advisory lock (flock(2)) on the directory meanwhile, so concurrent writers in any process
// that uses this class never drop each other's keys. A write refuses to replace a file that
// exists but is not a property-list dictionary: it throws PropertyListError naming the file
// and leaves the file as it was. A key or value that cannot be written as a property list
// (text that is not UTF-8 or holds control characters, ...) throws PropertyListError before anything is
// touched; a file-system failure throws std::system_error or std::filesystem::filesystem_error.
//
// Thread safety: the cached snapshot and its stamp are guarded by mutex_.
class PersistentUserDefaults final : public UserDefaults {
 public:
  // The domain's store in defaultsDirectory().
  explicit PersistentUserDefaults(std::string domain);
  // The domain's store in `directory`. Throws std::invalid_argument naming the domain when it
  // cannot be a file name: empty, "." or "..", holding "/" or NUL, or longer than 249 bytes.
  PersistentUserDefaults(std::string domain, std::filesystem::path directory);

  // $HARBORLIFT_DEFAULTS_DIR when set and not empty, else $XDG_CONFIG_HOME/harborlift/defaults
  // when XDG_CONFIG_HOME is an absolute path, else ~/.config/harborlift/defaults. Read from the
  // environment on each call.
  static std::filesystem::path defaultsDirectory();

  const std::string& domain() const { return domain_; }
  const std::filesystem::path& file() const { return file_; }

  std::optional<PropertyList> objectForKey(std::string_view key) const override;
  PropertyList::Dictionary dictionaryRepresentation() const override;
  void setObject(std::string_view key, PropertyList value) override;
  bool removeObject(std::string_view key) override;

  // Why the file cannot be read, naming it, when it cannot (it is not a property list, say);
  // reads then see an empty domain, and writes refuse to replace it.
  std::optional<std::string> problem() const;

 private:
  // What identifies one version of the file: device, inode, size, modification and change
  // times (seconds, nanoseconds). A missing file has size -1 and zeros elsewhere.
  using FileStamp = std::array<std::int64_t, 7>;

  // Brings snapshot_ up to date with the file; requires mutex_.
  void refresh() const;

  const std::string domain_;
  const std::filesystem::path directory_;
  const std::filesystem::path file_;
  mutable std::mutex mutex_;
  mutable std::optional<FileStamp> snapshotStamp_;  // of the file snapshot_ was read from
  mutable PropertyList::Dictionary snapshot_;
  mutable std::string snapshotProblem_;  // why snapshot_ is empty although the file is there
};

// A domain held in memory only, for tests and previews. Accepts any value.
class InMemoryUserDefaults final : public UserDefaults {
 public:
  InMemoryUserDefaults() = default;
  explicit InMemoryUserDefaults(PropertyList::Dictionary values) : values_(std::move(values)) {}

  std::optional<PropertyList> objectForKey(std::string_view key) const override;
  PropertyList::Dictionary dictionaryRepresentation() const override;
  void setObject(std::string_view key, PropertyList value) override;
  bool removeObject(std::string_view key) override;

 private:
  mutable std::mutex mutex_;
  PropertyList::Dictionary values_;  // guarded by mutex_
};

// The value of `key` in the global domain of defaultsDirectory(), as any application reads it;
// absent when missing.
std::optional<PropertyList> globalDefaultsValue(std::string_view key);

}  // namespace riro::platform
