/*
 * Converts snapshot trees, destination folder lists, snapshot records, folder records and
 * destination identities to and from JSON text, one compact object per line, and throws
 * SnapshotFormatError on any input it cannot decode. Byte strings that are not UTF-8 are written
 * as Base64 under the key plus "Base64", and either form is read back. Trees and folder lists span
 * many lines: forEachLine tries each line with FlatJsonObject first and falls back to nlohmann's
 * parser. A set of overloads asks the same field questions of both, so decodeNode and the folder
 * decoder are each written once as templates. Single records always go through the full parser.
 */
#include "core/snapshots/SnapshotCodec.hpp"

#include <limits>
#include <optional>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "base/Base64.hpp"
#include "core/snapshots/FlatJsonObject.hpp"
#include "platform/UnicodeText.hpp"

namespace riro::SnapshotCodec {
namespace {

using Json = nlohmann::ordered_json;

// Every decoding error leaves through here, so decoders never return a partial result.
[[noreturn]] void fail(const std::string& what) { throw SnapshotFormatError(what); }

// Indent -1 writes one line, with any newline inside a string escaped; ensure_ascii false keeps
// UTF-8 as it is; the strict handler makes dump throw on a string that is not UTF-8.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::strict); }

// Parse errors become SnapshotFormatError prefixed with `what`, and a top-level array, string or
// number is refused too.
Json parseObject(std::string_view line, const char* what) {
  Json value;
  try {
    value = Json::parse(line);
  } catch (const Json::exception& error) {
    fail(std::string(what) + " is not JSON: " + error.what());
  }
  if (!value.is_object()) fail(std::string(what) + " is not a JSON object");
  return value;
}

// Bytes as a string when they are UTF-8, else Base64 under `key` + "Base64".
void putBytes(Json& object, const std::string& key, const std::string& bytes) {
  if (platform::isValidUtf8(bytes)) {
    object[key] = bytes;
  } else {
    object[key + "Base64"] = encodeBase64(bytes);
  }
}

// The same questions asked of a parsed document and of a flat line (FlatJsonObject), so that
// one decoder serves both.
const Json* field(const Json& object, const std::string& key) {
  // A JSON null counts as absent, so defaults and optional fields treat it like a missing key; a
  // flat line never holds null, because the flat parser refuses it.
  const auto found = object.find(key);
  return found == object.end() || found->is_null() ? nullptr : &*found;
}
const FlatJsonValue* field(const FlatJsonObject& object, const std::string& key) { return object.find(key); }

bool isString(const Json& value) { return value.is_string(); }
bool isString(const FlatJsonValue& value) { return value.kind == FlatJsonValue::Kind::string; }
std::string text(const Json& value) { return value.get<std::string>(); }
std::string text(const FlatJsonValue& value) { return std::string(value.text); }
// nlohmann stores parsed non-negative integers as unsigned, and that is checked first; fractions
// satisfy neither check, so `integer` reports them as not integers.
std::optional<std::uint64_t> unsignedNumber(const Json& value) {
  return value.is_number_unsigned() ? std::optional(value.get<std::uint64_t>()) : std::nullopt;
}
std::optional<std::uint64_t> unsignedNumber(const FlatJsonValue& value) {
  return value.kind == FlatJsonValue::Kind::unsignedInteger ? std::optional(value.unsignedValue) : std::nullopt;
}
std::optional<std::int64_t> signedNumber(const Json& value) {
  return value.is_number_integer() ? std::optional(value.get<std::int64_t>()) : std::nullopt;
}
std::optional<std::int64_t> signedNumber(const FlatJsonValue& value) {
  return value.kind == FlatJsonValue::Kind::negativeInteger ? std::optional(value.negativeValue) : std::nullopt;
}

// The plain key wins when both forms are present. The Base64 key is tried only when the plain one
// is absent or null, and nullopt means neither was found.
template <typename Object>
std::optional<std::string> bytesField(const Object& object, const std::string& key) {
  if (const auto* value = field(object, key)) {
    if (!isString(*value)) fail("\"" + key + "\" is not a string");
    return text(*value);
  }
  if (const auto* encoded = field(object, key + "Base64")) {
    if (!isString(*encoded)) fail("\"" + key + "Base64\" is not a string");
    auto bytes = decodeBase64(text(*encoded));
    if (!bytes) fail("\"" + key + "Base64\" is not Base64");
    return bytes;
  }
  return std::nullopt;
}

template <typename Object>
std::string requiredBytes(const Object& object, const std::string& key) {
  auto bytes = bytesField(object, key);
  if (!bytes) fail("\"" + key + "\" is missing");
  return std::move(*bytes);
}

template <typename Object>
std::string requiredString(const Object& object, const std::string& key) {
  const auto* value = field(object, key);
  if (value == nullptr) fail("\"" + key + "\" is missing");
  if (!isString(*value)) fail("\"" + key + "\" is not a string");
  return text(*value);
}

// Converts either representation to `Integer` with range checks. A missing or null key yields
// `fallback`, or fails when none is given.
template <typename Integer, typename Object>
Integer integer(const Object& object, const std::string& key, std::optional<Integer> fallback = std::nullopt) {
  const auto* value = field(object, key);
  if (value == nullptr) {
    if (fallback) return *fallback;
    fail("\"" + key + "\" is missing");
  }
  if (const auto number = unsignedNumber(*value)) {
    // For example a uid of 4294967296 exceeds uint32 and fails; non-negative values always take
    // this branch, so the signed branch sees only negatives.
    if (*number > static_cast<std::uint64_t>(std::numeric_limits<Integer>::max())) fail("\"" + key + "\" is out of range");
    return static_cast<Integer>(*number);
  }
  // Negatives fail for unsigned targets, whose minimum is 0; for int64 targets any signed value
  // fits.
  if (const auto number = signedNumber(*value)) {
    if (*number < static_cast<std::int64_t>(std::numeric_limits<Integer>::min()) ||
        (*number > 0 && static_cast<std::uint64_t>(*number) > static_cast<std::uint64_t>(std::numeric_limits<Integer>::max()))) {
      fail("\"" + key + "\" is out of range");
    }
    return static_cast<Integer>(*number);
  }
  fail("\"" + key + "\" is not an integer");
}

// The value must be a string that sha256FromHex accepts; anything else fails naming the key.
template <typename Object>
platform::Sha256Digest digest(const Object& object, const std::string& key) {
  const auto parsed = platform::sha256FromHex(requiredString(object, key));
  if (!parsed) fail("\"" + key + "\" is not a SHA-256");
  return *parsed;
}

// Accepts formats 1 through `known`. A record with format 2 when `known` is 1 fails with a message
// naming the format, and a missing format fails as missing.
void checkFormat(const Json& object, int known, const char* what) {
  const int format = integer<int>(object, "format");
  if (format < 1 || format > known) {
    fail(std::string(what) + " has format " + std::to_string(format) + ", which this version cannot read");
  }
}

// Writes the fields every entry has, then those only its kind has; empty user and group names are
// left out and read back as empty.
Json encodeNode(const SnapshotNode& node) {
  using platform::EntryKind;
  Json out = Json::object();
  putBytes(out, "name", node.name);
  out["type"] = std::string(platform::toString(node.kind));
  out["mode"] = node.permissions;
  out["uid"] = node.uid;
  out["gid"] = node.gid;
  if (!node.user.empty()) putBytes(out, "user", node.user);
  if (!node.group.empty()) putBytes(out, "group", node.group);
  out["mtime"] = node.modificationTimeNs;
  out["ctime"] = node.changeTimeNs;
  out["dev"] = node.device;
  out["ino"] = node.inode;
  out["nlink"] = node.linkCount;
  if (node.kind == EntryKind::regular) out["size"] = node.size;
  if (node.kind == EntryKind::symbolicLink) putBytes(out, "target", node.linkTarget);
  if (node.kind == EntryKind::characterDevice || node.kind == EntryKind::blockDevice) out["rdev"] = node.specialDevice;
  // Attribute values are arbitrary bytes and so are always Base64, while names go through
  // putBytes.
  if (!node.extendedAttributes.empty()) {
    Json attributes = Json::array();
    for (const auto& attribute : node.extendedAttributes) {
      Json entry = Json::object();
      putBytes(entry, "name", attribute.name);
      entry["valueBase64"] = encodeBase64(attribute.value);
      attributes.push_back(std::move(entry));
    }
    out["xattrs"] = std::move(attributes);
  }
  // File content and a folder's own item share the key "item"; the decoder tells them apart by
  // "type".
  if (node.content) {
    putBytes(out, "item", node.content->item);
    out["revision"] = node.content->revision;
    out["sha256"] = platform::toHex(node.content->sha256);
  }
  if (node.kind == EntryKind::directory) {
    if (!node.folderItem.empty()) putBytes(out, "item", node.folderItem);
    if (!node.folderVersion.empty()) out["itemVersion"] = node.folderVersion;
    if (node.subtree) out["tree"] = platform::toHex(*node.subtree);
    // A folder's totals are written only with its stamps hash, and the decoder requires them
    // whenever "stamps" is present.
    if (node.stamps) {
      out["stamps"] = platform::toHex(*node.stamps);
      out["files"] = node.fileCount;
      out["bytes"] = node.byteCount;
    }
  }
  return out;
}

// Serves both the full and the flat path. It requires name, type and mode, plus size for files,
// target for links and rdev for devices; other numbers default, nlink to 1 and the rest to 0.
template <typename Object>
SnapshotNode decodeNode(const Object& in) {
  using platform::EntryKind;
  SnapshotNode node;
  node.name = requiredBytes(in, "name");
  const auto kind = platform::entryKindFromString(requiredString(in, "type"));
  if (!kind) fail("\"type\" is not a known kind of entry");
  node.kind = *kind;
  // Only the permission, set-id and sticky bits are kept: a mode of 33188 (0100644) becomes 420
  // (0644).
  node.permissions = integer<std::uint32_t>(in, "mode") & 07777;
  node.uid = integer<std::uint32_t>(in, "uid", 0u);
  node.gid = integer<std::uint32_t>(in, "gid", 0u);
  node.user = bytesField(in, "user").value_or("");
  node.group = bytesField(in, "group").value_or("");
  node.modificationTimeNs = integer<std::int64_t>(in, "mtime", 0);
  node.changeTimeNs = integer<std::int64_t>(in, "ctime", 0);
  node.device = integer<std::uint64_t>(in, "dev", 0u);
  node.inode = integer<std::uint64_t>(in, "ino", 0u);
  node.linkCount = integer<std::uint64_t>(in, "nlink", 1u);
  if (node.kind == EntryKind::regular) {
    node.size = integer<std::int64_t>(in, "size");
    if (node.size < 0) fail("\"size\" is negative");
    // A file has content only when "item" is present, and then "revision" and "sha256" are
    // required too.
    if (auto item = bytesField(in, "item")) {
      node.content = ContentReference{std::move(*item), requiredString(in, "revision"), digest(in, "sha256")};
    }
  }
  if (node.kind == EntryKind::symbolicLink) node.linkTarget = requiredBytes(in, "target");
  if (node.kind == EntryKind::characterDevice || node.kind == EntryKind::blockDevice) {
    node.specialDevice = integer<std::uint64_t>(in, "rdev");
  }
  if constexpr (std::is_same_v<Object, Json>) {  // a flat line has no array, so no attributes
    if (const Json* attributes = field(in, "xattrs")) {
      if (!attributes->is_array()) fail("\"xattrs\" is not an array");
      for (const Json& entry : *attributes) {
        if (!entry.is_object()) fail("an extended attribute is not an object");
        auto value = decodeBase64(requiredString(entry, "valueBase64"));
        if (!value) fail("an extended attribute's value is not Base64");
        node.extendedAttributes.push_back({requiredBytes(entry, "name"), std::move(*value)});
      }
    }
  }
  // Each folder field is optional, but one that is present must have the right type.
  if (node.kind == EntryKind::directory) {
    node.folderItem = bytesField(in, "item").value_or("");
    if (field(in, "itemVersion") != nullptr) node.folderVersion = requiredString(in, "itemVersion");
    if (field(in, "tree") != nullptr) node.subtree = digest(in, "tree");
    if (field(in, "stamps") != nullptr) {
      node.stamps = digest(in, "stamps");
      node.fileCount = integer<std::int64_t>(in, "files");
      node.byteCount = integer<std::int64_t>(in, "bytes");
      if (node.fileCount < 0 || node.byteCount < 0) fail("\"files\" or \"bytes\" is negative");
    }
  }
  return node;
}

// Reads `lines` (`what`: "a tree", …), one JSON object per line, each passed to `take`: flat
// ones read fast, the rest, and anything malformed, by the full parser.
template <typename Take>
void forEachLine(std::string_view lines, const std::string& what, Take take) {
  std::size_t start = 0;
  while (start < lines.size()) {
    const auto end = lines.find('\n', start);
    // Every line must end in a newline: empty input yields nothing, and text after the last
    // newline fails.
    if (end == std::string_view::npos) fail(what + "'s last line is not ended");
    const std::string_view line = lines.substr(start, end - start);
    start = end + 1;
    // The flat object's views point into `line` and live only through this call to `take`, so the
    // decoders copy what they keep into strings.
    if (const auto flat = FlatJsonObject::parse(line)) {
      take(*flat);
    } else {
      // A line the flat reader declines, an empty one included, is parsed fully, which either
      // reads it or throws with the parser's message.
      take(parseObject(line, ("a line of " + what).c_str()));
    }
  }
}

}  // namespace

// True when `name` can be a single path component: not empty, not "." or "..", and with no slash
// or NUL.
bool isEntryName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Each node becomes one line ending in a newline, the form forEachLine expects.
std::string encodeTree(const SnapshotTree& tree) {
  std::string lines;
  for (const SnapshotNode& node : tree) {
    lines += dump(encodeNode(node));
    lines += '\n';
  }
  return lines;
}

SnapshotTree decodeTree(std::string_view lines) {
  SnapshotTree tree;
  forEachLine(lines, "a tree", [&](const auto& object) {
    SnapshotNode node = decodeNode(object);
    if (!isEntryName(node.name)) fail("a tree entry's name cannot be a file name");
    // Names must rise strictly in byte order, so a repeated name fails as well as a misplaced one.
    if (!tree.empty() && !(tree.back().name < node.name)) fail("a tree's entries are not in name order");
    tree.push_back(std::move(node));
  });
  return tree;
}

// Folders are written in the order given. decodeFolders refuses them unless their paths strictly
// rise, the order that findFolder's binary search relies on.
std::string encodeFolders(const DestinationFolders& folders) {
  std::string lines;
  for (const DestinationFolder& folder : folders) {
    Json out = Json::object();
    putBytes(out, "path", folder.path);
    putBytes(out, "item", folder.item);
    if (!folder.version.empty()) out["itemVersion"] = folder.version;
    lines += dump(out);
    lines += '\n';
  }
  return lines;
}

DestinationFolders decodeFolders(std::string_view lines) {
  DestinationFolders folders;
  forEachLine(lines, "a folder list", [&](const auto& object) {
    // The version stays empty when absent, matching encodeFolders, which omits an empty one.
    DestinationFolder folder{requiredBytes(object, "path"), requiredBytes(object, "item"), ""};
    if (field(object, "itemVersion") != nullptr) folder.version = requiredString(object, "itemVersion");
    if (!folders.empty() && !(folders.back().path < folder.path)) fail("a folder list is not in path order");
    folders.push_back(std::move(folder));
  });
  return folders;
}

// The root node is nested under "node", so a snapshot line is never flat and is always read by the
// full parser.
std::string encodeSnapshot(const Snapshot& snapshot) {
  Json out = Json::object();
  out["format"] = Snapshot::kFormat;
  out["id"] = snapshot.id;
  out["timeNs"] = snapshot.timeNs;
  putBytes(out, "host", snapshot.host);
  putBytes(out, "user", snapshot.user);
  out["uid"] = snapshot.uid;
  putBytes(out, "source", snapshot.source);
  out["root"] = snapshot.rootID;
  out["files"] = snapshot.fileCount;
  out["bytes"] = snapshot.byteCount;
  if (snapshot.parent) out["parent"] = *snapshot.parent;
  if (snapshot.folders) out["folders"] = platform::toHex(*snapshot.folders);
  out["node"] = encodeNode(snapshot.root);
  return dump(out) + "\n";
}

Snapshot decodeSnapshot(std::string_view line) {
  const Json in = parseObject(line, "a snapshot");
  checkFormat(in, Snapshot::kFormat, "the snapshot");
  Snapshot snapshot;
  snapshot.id = requiredString(in, "id");
  snapshot.timeNs = integer<std::int64_t>(in, "timeNs");
  snapshot.host = requiredBytes(in, "host");
  snapshot.user = requiredBytes(in, "user");
  snapshot.uid = integer<std::uint32_t>(in, "uid", 0u);
  snapshot.source = requiredBytes(in, "source");
  snapshot.rootID = requiredString(in, "root");
  snapshot.fileCount = integer<std::int64_t>(in, "files", 0);
  snapshot.byteCount = integer<std::int64_t>(in, "bytes", 0);
  if (field(in, "parent") != nullptr) snapshot.parent = requiredString(in, "parent");
  if (field(in, "folders") != nullptr) snapshot.folders = digest(in, "folders");
  const Json* node = field(in, "node");
  if (node == nullptr || !node->is_object()) fail("the snapshot has no \"node\"");
  snapshot.root = decodeNode(*node);
  // Only a folder with a subtree hash can be a snapshot's root; anything else fails.
  if (snapshot.root.kind != platform::EntryKind::directory || !snapshot.root.subtree) {
    fail("the snapshot's \"node\" is not a folder with a tree");
  }
  return snapshot;
}

std::string encodeRoot(const RootRecord& root) {
  Json out = Json::object();
  // Folder records are written with format 1, the only one decodeRoot accepts.
  out["format"] = 1;
  out["id"] = root.id;
  putBytes(out, "folder", root.folderName);
  putBytes(out, "source", root.source);
  putBytes(out, "host", root.host);
  putBytes(out, "user", root.user);
  out["uid"] = root.uid;
  out["createdNs"] = root.createdNs;
  return dump(out) + "\n";
}

RootRecord decodeRoot(std::string_view line) {
  const Json in = parseObject(line, "a folder record");
  checkFormat(in, 1, "the folder record");
  RootRecord root;
  root.id = requiredString(in, "id");
  root.folderName = requiredBytes(in, "folder");
  // The top-level folder's name must be a single path component.
  if (!isEntryName(root.folderName)) fail("the folder record's \"folder\" cannot be a file name");
  root.source = requiredBytes(in, "source");
  root.host = requiredBytes(in, "host");
  root.user = requiredBytes(in, "user");
  root.uid = integer<std::uint32_t>(in, "uid", 0u);
  root.createdNs = integer<std::int64_t>(in, "createdNs", 0);
  return root;
}

std::string encodeIdentity(const DestinationIdentity& identity) {
  Json out = Json::object();
  out["format"] = identity.format;
  out["id"] = identity.id;
  out["createdNs"] = identity.createdNs;
  out["caseInsensitive"] = identity.caseInsensitive;
  return dump(out) + "\n";
}

// The format is range-checked before it is stored, so only known formats reach `identity.format`.
DestinationIdentity decodeIdentity(std::string_view line) {
  const Json in = parseObject(line, "the destination's identity");
  checkFormat(in, DestinationIdentity::kFormat, "the destination");
  DestinationIdentity identity;
  identity.format = integer<int>(in, "format");
  identity.id = requiredString(in, "id");
  // An empty id fails. A missing or null caseInsensitive keeps false, and any value that is not a
  // boolean fails.
  if (identity.id.empty()) fail("the destination's \"id\" is empty");
  identity.createdNs = integer<std::int64_t>(in, "createdNs", 0);
  if (const Json* flag = field(in, "caseInsensitive")) {
    if (!flag->is_boolean()) fail("\"caseInsensitive\" is not true or false");
    identity.caseInsensitive = flag->get<bool>();
  }
  return identity;
}

}  // namespace riro::SnapshotCodec
