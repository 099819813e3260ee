/*
 * Tests that every record the codec writes decodes back to an equal value, and that malformed
 * trees, identities and snapshots are refused with SnapshotFormatError. Each record is checked the
 * same way: encode, decode and compare with operator==. The record data includes bytes that are
 * not UTF-8, a name holding a line break, a time before 1970 and values wider than 32 bits.
 * fileNode builds a regular file with every field a file carries set, and both tests reuse it.
 */
#include "core/snapshots/SnapshotCodec.hpp"

#include <gtest/gtest.h>

namespace riro {
namespace {

using platform::EntryKind;

SnapshotNode fileNode(std::string name) {
  SnapshotNode node;
  node.name = std::move(name);
  node.kind = EntryKind::regular;
  node.permissions = 04755;
  node.uid = 1000;
  node.gid = 100;
  node.user = "ana";
  node.group = "users";
  node.modificationTimeNs = -1'500'000'001;  // before 1970
  node.changeTimeNs = 1'700'000'000'123'456'789;
  node.device = 2049;
  // The inode and size are 2^40, past 32 bits, so an equal result shows the 64-bit fields are not
  // narrowed on their way through JSON.
  node.inode = 1ull << 40;
  node.linkCount = 2;
  node.size = 1ll << 40;
  // The first attribute's value holds NUL bytes, so its length must be given explicitly. The
  // second attribute's name is not UTF-8 and must travel under the Base64 form of its key.
  node.extendedAttributes = {{"system.posix_acl_access", std::string("\x02\0\0\0\x01\0\x06\0", 8)},
                             {"user.\xff", "blue"}};
  node.content = ContentReference{"Docs/caf\xe9.txt", "1765600000000000001", platform::sha256Of("x")};
  return node;
}

// Round-trips one entry of each kind through encodeTree and decodeTree, then a snapshot, a folder
// list, a root record and an identity.
TEST(SnapshotCodecTest, EveryKindOfEntryComesBackExactlyBytesAndAll) {
  SnapshotNode folder;
  folder.name = "sub folder";
  folder.kind = EntryKind::directory;
  folder.permissions = 01777;
  folder.folderItem = "Docs/sub folder";
  folder.folderVersion = "1234:1700000000000000001:1700000000000000002";
  folder.subtree = platform::sha256Of("tree");
  folder.stamps = platform::sha256Of("stamps");
  folder.fileCount = 12;
  folder.byteCount = 3456;
  SnapshotNode link;
  link.name = "link";
  link.kind = EntryKind::symbolicLink;
  link.linkTarget = "../\x80\x81 not utf-8";
  SnapshotNode device;
  device.name = "null";
  device.kind = EntryKind::characterDevice;
  device.specialDevice = 0x103;
  SnapshotNode fifo;
  fifo.name = "pipe";
  fifo.kind = EntryKind::fifo;
  // The file's name holds both a line break and a byte that is not UTF-8, so it exercises both the
  // JSON escaping and the Base64 form.
  const SnapshotTree tree = {fileNode("caf\xe9\n.txt"), link, device, fifo, folder};
  // decodeTree refuses entries out of name order, so the tree is sorted first. std::string's <
  // compares chars as unsigned bytes, which is the byte order the codec expects.
  SnapshotTree sorted = tree;
  std::sort(sorted.begin(), sorted.end(), [](const SnapshotNode& a, const SnapshotNode& b) { return a.name < b.name; });

  const std::string lines = SnapshotCodec::encodeTree(sorted);
  EXPECT_EQ(SnapshotCodec::decodeTree(lines), sorted);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 5) << "one line per entry, names with line breaks escaped";

  Snapshot snapshot;
  snapshot.id = "0123456789abcdef";
  snapshot.timeNs = 1'765'600'000'000'000'000;
  snapshot.host = "laptop";
  snapshot.user = "ana";
  snapshot.uid = 1000;
  snapshot.source = "/home/ana/\xff";
  snapshot.rootID = "ROOT";
  snapshot.root = folder;
  snapshot.fileCount = 3;
  snapshot.byteCount = 7;
  snapshot.parent = "fedcba9876543210";
  snapshot.folders = platform::sha256Of("folders");
  EXPECT_EQ(SnapshotCodec::decodeSnapshot(SnapshotCodec::encodeSnapshot(snapshot)), snapshot);

  // The entries are listed in path order: "" comes before "sub folder", which comes before the
  // single byte 0xff.
  const DestinationFolders folders = {{"", "Docs", "1:2:3"}, {"sub folder", "Docs/sub folder", ""}, {"\xff", "Docs/\xff", "4:5:6"}};
  EXPECT_EQ(SnapshotCodec::decodeFolders(SnapshotCodec::encodeFolders(folders)), folders);
  // The same two valid entries, swapped, must be refused for their order alone.
  EXPECT_THROW(SnapshotCodec::decodeFolders(SnapshotCodec::encodeFolders({folders[1], folders[0]})), SnapshotFormatError)
      << "out of path order";

  const RootRecord root{"ROOT", "Documents (2)", "/home/ana/Documents", "laptop", "ana", 1000, 5};
  EXPECT_EQ(SnapshotCodec::decodeRoot(SnapshotCodec::encodeRoot(root)), root);
  const DestinationIdentity identity{1, "ID", 9, true};
  EXPECT_EQ(SnapshotCodec::decodeIdentity(SnapshotCodec::encodeIdentity(identity)), identity);
}

// A damaged or hostile tree must not decode into something a restore would act on.
TEST(SnapshotCodecTest, RefusesTreesARestoreMustNotFollow) {
  // Single-entry trees named "a" and "b"; concatenating them builds multi-line trees in orders the
  // encoder itself would not produce.
  const std::string a = SnapshotCodec::encodeTree({fileNode("a")});
  const std::string b = SnapshotCodec::encodeTree({fileNode("b")});
  // Every case must be refused. Beyond the commented ones, they include an empty name, a Base64
  // name that is not valid Base64, and a sha256 far too short to be a digest. In the "not an
  // object" case the first line is valid, so the whole input is refused because of one bad line.
  const std::string cases[] = {
      b + a,                                                              // out of order
      a + a,                                                              // the same name twice
      SnapshotCodec::encodeTree({fileNode("..")}),                        // leaves its folder
      SnapshotCodec::encodeTree({fileNode("x/y")}),                       // not one name
      SnapshotCodec::encodeTree({fileNode("")}),
      a.substr(0, a.size() - 1),                                          // a torn last line
      "{\"name\":\"a\",\"type\":\"file\",\"mode\":420,\"size\":1}\n"
      "[]\n",                                                             // not an object
      "{\"name\":\"a\",\"type\":\"door\",\"mode\":420}\n",                // an unknown kind
      "{\"name\":\"a\",\"type\":\"file\",\"mode\":420,\"size\":-1}\n",    // a negative size
      "{\"nameBase64\":\"!!\",\"type\":\"file\",\"mode\":420,\"size\":1}\n",
      "{\"name\":\"a\",\"type\":\"file\",\"mode\":420,\"size\":1,\"item\":\"i\",\"revision\":\"r\",\"sha256\":\"xy\"}\n",
  };
  for (const std::string& lines : cases) EXPECT_THROW(SnapshotCodec::decodeTree(lines), SnapshotFormatError) << lines;
  EXPECT_THROW(SnapshotCodec::decodeIdentity("{\"format\":2,\"id\":\"x\"}"), SnapshotFormatError) << "a newer format";
  // A snapshot line with a known format but none of the other fields a snapshot needs.
  EXPECT_THROW(SnapshotCodec::decodeSnapshot("{\"format\":1}"), SnapshotFormatError);
}

}  // namespace
}  // namespace riro
