/*
 * Holds a property-list value as a variant: scalars inline, and arrays and dictionaries boxed. It
 * parses bytes as binary when they start with the binary signature and as XML otherwise. Files are
 * read through a descriptor with type and size checks before parsing, and written as XML through
 * the atomic file writer.
 */
#include "platform/PropertyList.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "platform/AtomicFile.hpp"
#include "platform/FileDescriptor.hpp"
#include "platform/PropertyListBinaryReader.hpp"
#include "platform/PropertyListXmlReader.hpp"
#include "platform/PropertyListXmlWriter.hpp"

namespace riro::platform {

// --- The value ---

PropertyList::PropertyList() : value_(Boxed<Dictionary>()) {}
// The string_view and const char* overloads copy into a std::string so every text value has one
// alternative.
PropertyList::PropertyList(std::string value) : value_(std::move(value)) {}
PropertyList::PropertyList(std::string_view value) : value_(std::string(value)) {}
PropertyList::PropertyList(const char* value) : value_(std::string(value)) {}
PropertyList::PropertyList(bool value) : value_(value) {}
PropertyList::PropertyList(double value) : value_(value) {}
PropertyList::PropertyList(Date value) : value_(value) {}
PropertyList::PropertyList(Data value) : value_(std::move(value)) {}
PropertyList::PropertyList(Array value) : value_(Boxed<Array>(std::move(value))) {}
PropertyList::PropertyList(Dictionary value) : value_(Boxed<Dictionary>(std::move(value))) {}

// The cast relies on the Type enumerators following the order of value_'s alternatives.
PropertyList::Type PropertyList::type() const { return static_cast<Type>(value_.index()); }

// Null both when this value is not a dictionary and when the key is absent. The pointer refers
// into this dictionary and lives only as long as it does.
const PropertyList* PropertyList::find(std::string_view key) const {
  const Dictionary* dictionary = getIf<Dictionary>();
  if (dictionary == nullptr) return nullptr;
  const auto found = dictionary->find(key);
  return found == dictionary->end() ? nullptr : &found->second;
}

// Types are compared first, so the std::get on `b` always finds the alternative `left` holds.
bool operator==(const PropertyList& a, const PropertyList& b) {
  if (a.type() != b.type()) return false;
  return std::visit(
      [&b](const auto& left) {
        using T = std::decay_t<decltype(left)>;
        const auto& right = std::get<T>(b.value_);
        if constexpr (std::is_same_v<T, PropertyList::Boxed<PropertyList::Array>> ||
                      std::is_same_v<T, PropertyList::Boxed<PropertyList::Dictionary>>) {
          return left.get() == right.get();
        } else {
          return left == right;
        }
      },
      a.value_);
}

std::string_view toString(PropertyList::Type type) {
  switch (type) {
    case PropertyList::Type::string: return "string";
    case PropertyList::Type::boolean: return "boolean";
    case PropertyList::Type::integer: return "integer";
    case PropertyList::Type::real: return "real";
    case PropertyList::Type::date: return "date";
    case PropertyList::Type::data: return "data";
    case PropertyList::Type::array: return "array";
    case PropertyList::Type::dictionary: return "dictionary";
  }
  // Reached only by a Type value outside the listed enumerators.
  return "unknown";
}

namespace {

// Carries the errno value as a generic error code together with the file path.
[[noreturn]] void throwFileError(const std::string& what, const std::filesystem::path& file, int error) {
  throw std::filesystem::filesystem_error(what, file, std::error_code(error, std::generic_category()));
}

}  // namespace

// --- Serialisation ---

std::string PropertyList::toXML() const { return writeXmlPropertyList(*this); }

PropertyList PropertyList::parse(std::string_view bytes) {
  // Anything without the binary signature, including empty input, goes to the XML reader, so its
  // errors are the ones reported.
  if (bytes.starts_with(binaryPropertyListSignature)) return readBinaryPropertyList(bytes);
  return readXmlPropertyList(bytes);
}

// Views the same bytes as characters without copying them.
PropertyList PropertyList::parse(std::span<const std::uint8_t> bytes) {
  return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

PropertyList PropertyList::readFile(const std::filesystem::path& file) {
  // Non-blocking, so a FIFO in the file's place cannot hang the reader.
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) throwFileError("cannot read the property list", file, errno);
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) throwFileError("cannot read the property list", file, errno);
  // A directory is reported as EISDIR. Any other non-regular file, such as a FIFO or a device, is
  // reported below as EINVAL.
  if (S_ISDIR(status.st_mode)) throwFileError("cannot read the property list", file, EISDIR);
  if (!S_ISREG(status.st_mode)) throwFileError("not a regular file", file, EINVAL);
  // The size is checked before reading and again while reading, since the file may grow in
  // between. The message shows the limit in MiB via a shift by 20.
  if (static_cast<std::uintmax_t>(status.st_size) > maxFileBytes) {
    throwFileError("property list larger than " + std::to_string(maxFileBytes >> 20) + " MiB", file, EFBIG);
  }

  std::string bytes;
  std::array<char, 64 * 1024> buffer{};
  for (;;) {
    // Interrupted reads are retried; zero bytes read means end of file.
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      throwFileError("cannot read the property list", file, errno);
    }
    if (got == 0) break;
    bytes.append(buffer.data(), static_cast<std::size_t>(got));
    // Checked after each append, so at most one buffer beyond the limit is ever held.
    if (bytes.size() > maxFileBytes) {
      throwFileError("property list larger than " + std::to_string(maxFileBytes >> 20) + " MiB", file, EFBIG);
    }
  }

  // Only parse errors get the file path prefixed; other exceptions pass through unchanged.
  try {
    return parse(bytes);
  } catch (const PropertyListError& error) {
    throw PropertyListError(file.string() + ": " + error.what());
  }
}

// Always writes XML, even for a value read from a binary list.
void PropertyList::writeFile(const std::filesystem::path& file, unsigned permissions) const {
  writeFileAtomically(file, toXML(), permissions);
}

}  // namespace riro::platform
