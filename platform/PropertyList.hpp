// Property lists: the value type, its XML form, and property-list files.
//
// A property list is a tree of strings, booleans, integers, reals, dates, data, arrays and
// dictionaries with string keys. It is written as an XML property list (XML 1.0, version
// "1.0" of the format, UTF-8, keys in ascending byte order so equal values give equal files)
// and read from either that XML form or the binary form other tools produce.
//
// Values are plain: copied on assignment, compared by type and contents (an integer never
// equals a real, reals compare as doubles, so NaN equals nothing). Not synchronised: share a
// value between threads only for reading.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/Date.hpp"

namespace riro::platform {

// A value that cannot be written as a property list, or bytes that are not one. The message
// says what is wrong and where: the path to the value ("at [\"Args\"][1]: ...") or the line
// of the XML ("line 3: ...").
class PropertyListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PropertyList {
 public:
  using Data = std::vector<std::uint8_t>;
  using Array = std::vector<PropertyList>;
  using Dictionary = std::map<std::string, PropertyList, std::less<>>;

  enum class Type { string, boolean, integer, real, date, data, array, dictionary };

  // An empty dictionary, the usual top level.
  PropertyList();

  PropertyList(std::string value);
  PropertyList(std::string_view value);
  PropertyList(const char* value);
  PropertyList(bool value);
  // Every integer type whose values all fit a signed 64-bit integer; wider unsigned values
  // must be converted by the caller, so nothing is silently wrapped. Characters are not
  // integers here.
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char> &&
             (std::is_signed_v<T> || sizeof(T) < sizeof(std::int64_t)))
  PropertyList(T value) : value_(static_cast<std::int64_t>(value)) {}
  PropertyList(double value);
  PropertyList(Date value);
  PropertyList(Data value);
  PropertyList(Array value);
  PropertyList(Dictionary value);

  Type type() const;

  // The value when it has type T (std::string, bool, std::int64_t, double, Date, Data, Array or
  // Dictionary), else nullptr. The pointer lives as long as this value keeps its type.
  template <typename T>
  const T* getIf() const;
  template <typename T>
  T* getIf();

  // The value under `key` when this is a dictionary holding it, else nullptr.
  const PropertyList* find(std::string_view key) const;

  friend bool operator==(const PropertyList& a, const PropertyList& b);

  // --- XML form ---

  // The whole XML document. Dates keep whole seconds (the format has no fractions; the
  // fraction is dropped toward the past). Throws PropertyListError for what XML 1.0 cannot
  // carry: text that is not UTF-8 or holds a character outside XML's set (NUL and most other
  // control characters), and dates that are not finite or fall outside the years 0 to 9999
  // (proleptic Gregorian, so the distant past is written as 0000-12-30).
  std::string toXML() const;

  // Parses an XML or binary property list (told apart by the binary form's "bplist00"
  // signature). The XML reader is strict where leniency would change data: integers outside
  // the signed 64-bit range, malformed numbers, dates or base64, ill-formed UTF-8, duplicate
  // dictionary keys, unknown entities and nesting deeper than maxNestingDepth are errors.
  // Binary property lists ("bplist00") are read with the same strictness; sets, nulls and
  // object references ("UID") are not property-list values and are errors, and so is a file
  // whose shared objects expand to more than about a million values, or to strings and data of
  // more than maxFileBytes in all.
  // Throws PropertyListError.
  static PropertyList parse(std::span<const std::uint8_t> bytes);
  static PropertyList parse(std::string_view bytes);

  // --- Files ---

  // Reads and parses a whole file. Throws std::filesystem::filesystem_error when it cannot be
  // read (missing, a directory or other non-regular file, larger than maxFileBytes),
  // PropertyListError (naming the file) when it is not a property list.
  static PropertyList readFile(const std::filesystem::path& file);

  // Writes toXML() atomically (platform/AtomicFile.hpp); `permissions` is the mode of the new
  // file before the umask. Throws PropertyListError before touching the file system when the
  // value cannot be written, std::system_error when the file cannot.
  void writeFile(const std::filesystem::path& file, unsigned permissions = 0666) const;

  static constexpr std::size_t maxNestingDepth = 256;
  static constexpr std::uintmax_t maxFileBytes = 64u << 20;

 private:
  // Owns a heap copy, so the variant can hold a container of PropertyList before the type is
  // complete without relying on the standard library tolerating incomplete types. Null stands
  // for an empty container, so moves never allocate and a moved-from value stays usable.
  template <typename T>
  class Boxed {
   public:
    Boxed() = default;
    explicit Boxed(T value) : ptr_(std::make_unique<T>(std::move(value))) {}
    Boxed(const Boxed& other) : ptr_(other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr) {}
    Boxed(Boxed&&) noexcept = default;
    Boxed& operator=(const Boxed& other) {
      if (this != &other) ptr_ = other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr;
      return *this;
    }
    Boxed& operator=(Boxed&&) noexcept = default;
    ~Boxed() = default;

    const T& get() const {
      static const T empty;
      return ptr_ ? *ptr_ : empty;
    }
    T& get() {
      if (!ptr_) ptr_ = std::make_unique<T>();
      return *ptr_;
    }

   private:
    std::unique_ptr<T> ptr_;
  };

  using Storage = std::variant<std::string, bool, std::int64_t, double, Date, Data, Boxed<Array>,
                               Boxed<Dictionary>>;
  Storage value_;
};

template <typename T>
const T* PropertyList::getIf() const {
  if constexpr (std::is_same_v<T, Array> || std::is_same_v<T, Dictionary>) {
    const auto* boxed = std::get_if<Boxed<T>>(&value_);
    return boxed ? &boxed->get() : nullptr;
  } else {
    return std::get_if<T>(&value_);
  }
}

template <typename T>
T* PropertyList::getIf() {
  if constexpr (std::is_same_v<T, Array> || std::is_same_v<T, Dictionary>) {
    auto* boxed = std::get_if<Boxed<T>>(&value_);
    return boxed ? &boxed->get() : nullptr;
  } else {
    return std::get_if<T>(&value_);
  }
}

std::string_view toString(PropertyList::Type type);

}  // namespace riro::platform
