/*
 * Google Test cases for PropertyList: value semantics and equality; XML writing, its exact output
 * and round trips; what the reader accepts and rejects, with line numbers; and binary property
 * lists. The binary inputs come from libplist or are assembled byte by byte, including hostile
 * structures that probe the decoder's nesting and size limits. The file tests cover atomic writes
 * with permissions and the errors that reads report. The helpers document, nested, everyKind,
 * craftedBinary and ref build the inputs.
 */
#include "platform/PropertyList.hpp"

#include <plist/plist.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "testing/TestEnvironment.hpp"

namespace riro::platform {
namespace {

using Dictionary = PropertyList::Dictionary;
using Array = PropertyList::Array;
using Data = PropertyList::Data;
using riro::testing::readFile;
using riro::testing::TemporaryDirectory;
using riro::testing::writeFile;

std::string document(std::string_view body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + std::string(body) +
         "\n</plist>\n";
}

// nested(2) gives "<array><array></array></array>". 300 levels is used to exceed the reader's
// limit of 256.
std::string nested(int levels) {
  std::string xml;
  for (int i = 0; i < levels; ++i) xml += "<array>";
  for (int i = 0; i < levels; ++i) xml += "</array>";
  return xml;
}

// One of every value type, plus edge values: all 256 byte values, the int64 extremes, -0.0, the
// smallest subnormal, infinities, the distant dates, empty containers, the empty key, and strings
// with markup characters and carriage returns. NaN is left out because it never compares equal, so
// the round-trip test checks it separately.
PropertyList everyKind() {
  Data bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
  return Dictionary{
      {"string", "Ana & <Bo> \"q\" ]]> \xC3\x85rsrapport \xF0\x9F\x93\xA6"},
      {"line ends", "a\r\nb\rc\nd\te"},
      {"empty string", ""},
      {"true", true},
      {"false", false},
      {"integers", Array{0, -1, 42, std::numeric_limits<std::int64_t>::min(),
                         std::numeric_limits<std::int64_t>::max()}},
      {"reals", Array{0.1, -2.5, 1e300, 5e-324, 1.0, -0.0,
                      std::numeric_limits<double>::infinity(),
                      -std::numeric_limits<double>::infinity()}},
      {"dates", Array{Date::fromUnixSeconds(1700000000), Date::distantPast(), Date::distantFuture(),
                      Date::fromUnixSeconds(-1)}},
      {"data", Array{bytes, Data{}, Data{1}, Data{1, 2}}},
      {"nested", Dictionary{{"empty array", Array{}}, {"empty dict", Dictionary{}},
                            {"deeper", Array{Dictionary{{"k", Array{Array{"x"}}}}}}}},
      {"", "the empty key"},
  };
}

TEST(PropertyListValueTest, TypesAccessorsAndEquality) {
  const PropertyList empty;
  // A default-constructed PropertyList is an empty dictionary.
  EXPECT_EQ(empty.type(), PropertyList::Type::dictionary);
  EXPECT_TRUE(empty.getIf<Dictionary>()->empty());

  const PropertyList list = everyKind();
  ASSERT_NE(list.find("integers"), nullptr);
  EXPECT_EQ(*list.find("integers")->getIf<Array>()->at(1).getIf<std::int64_t>(), -1);
  EXPECT_EQ(list.find("missing"), nullptr);
  EXPECT_EQ(PropertyList("text").find("text"), nullptr) << "only dictionaries have keys";
  EXPECT_EQ(PropertyList(1).getIf<double>(), nullptr);
  EXPECT_NE(PropertyList(1), PropertyList(1.0)) << "an integer is not a real";
  // Reals compare as doubles, so a NaN value is unequal even to another NaN.
  EXPECT_NE(PropertyList(std::numeric_limits<double>::quiet_NaN()),
            PropertyList(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_EQ(toString(PropertyList(Data{}).type()), "data");

  // Copies are deep; a moved-from container is an empty one, not a dangling one.
  PropertyList copy = list;
  (*copy.getIf<Dictionary>())["nested"].getIf<Dictionary>()->clear();
  EXPECT_NE(copy, list);
  EXPECT_FALSE(list.find("nested")->getIf<Dictionary>()->empty());
  PropertyList moved = std::move(copy);
  EXPECT_TRUE(copy.getIf<Dictionary>()->empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(moved.type(), PropertyList::Type::dictionary);
}

TEST(PropertyListXMLTest, EveryKindOfValueSurvivesARoundTrip) {
  const PropertyList original = everyKind();
  const std::string xml = original.toXML();
  EXPECT_EQ(PropertyList::parse(xml), original) << xml;
  // Parsing the output and writing it again must give identical bytes, not only an equal value.
  EXPECT_EQ(PropertyList::parse(xml).toXML(), xml) << "writing is deterministic";

  // NaN is checked with isnan and -0.0 with signbit, because equality cannot tell either apart.
  const PropertyList nan = PropertyList::parse(PropertyList(std::nan("")).toXML());
  ASSERT_NE(nan.getIf<double>(), nullptr);
  EXPECT_TRUE(std::isnan(*nan.getIf<double>()));
  const PropertyList negativeZero = PropertyList::parse(PropertyList(-0.0).toXML());
  EXPECT_TRUE(std::signbit(*negativeZero.getIf<double>()));
}

TEST(PropertyListXMLTest, WritesTheStandardDocument) {
  const PropertyList list = Dictionary{{"Label", "a<b"}, {"Args", Array{"/bin/x"}},
                                       {"On", true}, {"N", -3}, {"Empty", Array{}}};
  // The expected text shows sorted keys, tab indentation, < escaped as &lt; and the empty array
  // written as <array/>.
  EXPECT_EQ(list.toXML(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n"
            "<dict>\n"
            "\t<key>Args</key>\n"
            "\t<array>\n"
            "\t\t<string>/bin/x</string>\n"
            "\t</array>\n"
            "\t<key>Empty</key>\n"
            "\t<array/>\n"
            "\t<key>Label</key>\n"
            "\t<string>a&lt;b</string>\n"
            "\t<key>N</key>\n"
            "\t<integer>-3</integer>\n"
            "\t<key>On</key>\n"
            "\t<true/>\n"
            "</dict>\n"
            "</plist>\n");
}

TEST(PropertyListXMLTest, DatesKeepWholeSecondsInUTC) {
  struct Case {
    double unixSeconds;
    std::string_view text;
  };
  // Fractions are floored, so 1700000000.999 keeps second :20 and -0.5 falls into the previous
  // day. The last two cases are the first and last seconds written with a four-digit year from
  // 0000 to 9999.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {1700000000.999, "2023-11-14T22:13:20Z"},
      {-0.5, "1969-12-31T23:59:59Z"},
      {Date::distantPast().unixSeconds(), "0000-12-30T00:00:00Z"},
      {Date::distantFuture().unixSeconds(), "4001-01-01T00:00:00Z"},
      {-62167219200.0, "0000-01-01T00:00:00Z"},
      {253402300799.0, "9999-12-31T23:59:59Z"},
  };
  for (const Case& c : cases) {
    const std::string xml = PropertyList(Date::fromUnixSeconds(c.unixSeconds)).toXML();
    EXPECT_NE(xml.find("<date>" + std::string(c.text) + "</date>"), std::string::npos) << xml;
    EXPECT_EQ(*PropertyList::parse(xml).getIf<Date>(),
              Date::fromUnixSeconds(std::floor(c.unixSeconds)));
  }
}

// Each expected text is the path followed by the failure message. A failure at the root has no
// path, so its message follows "property list: " directly.
TEST(PropertyListXMLTest, RefusesValuesXMLCannotCarryAndNamesWhere) {
  struct Case {
    PropertyList value;
    std::string_view where;
  };
  const Case cases[] = {
      {Dictionary{{"Args", Array{"ok", std::string("a\0b", 3)}}}, "[\"Args\"][1]: text holds U+0000"},
      {Dictionary{{"k", "\x01"}}, "[\"k\"]: text holds U+0001"},
      {Dictionary{{"k", "caf\xE9"}}, "[\"k\"]: text is not valid UTF-8"},
      {Dictionary{{"bad\xFFkey", 1}}, "[\"bad\\xffkey\"]: text is not valid UTF-8"},
      {Dictionary{{"a\x01" "b", 1}}, "[\"a\\x01b\"]: text holds U+0001"},  // not \x1b: two digits always
      {Dictionary{{"back\\slash\xFF", 1}}, "[\"back\\x5cslash\\xff\"]"},
      {Dictionary{{"d", Date::fromUnixSeconds(1e15)}}, "[\"d\"]: date is outside"},
      {Date::fromUnixSeconds(std::nan("")), "property list: date is outside"},
  };
  for (const Case& c : cases) {
    try {
      c.value.toXML();
      ADD_FAILURE() << "written: " << c.where;
    } catch (const PropertyListError& error) {
      EXPECT_NE(std::string(error.what()).find(c.where), std::string::npos) << error.what();
    }
  }
}

// Covers input the writer never produces: single quotes, an internal DTD subset, comments,
// attributes, entity and character references, CDATA, raw line ends, a hexadecimal integer padded
// with spaces, a leading plus sign, INF spelled in capitals, fractional seconds, base64 with
// whitespace or without padding, and a value with no <plist> root.
TEST(PropertyListXMLTest, ReadsWhatOtherWritersProduce) {
  struct Case {
    std::string xml;
    PropertyList expected;
  };
  const Case cases[] = {
      // Byte-order mark, DOCTYPE with an internal subset, comments and attributes.
      {"\xEF\xBB\xBF<?xml version='1.0'?><!DOCTYPE plist [ <!ENTITY x \"y\"> ]>\n"
       "<!-- c --><plist version='1.0'><dict><!-- c --><key a=\"1\">k</key><true></true></dict>"
       "</plist>",
       Dictionary{{"k", true}}},
      // Comments and processing instructions inside the internal subset are free text.
      {"<!DOCTYPE plist [ <!-- the user's own ] file --> <?note it's \"fine\" ]> ?> ]><plist><true/></plist>",
       true},
      {document("<string>&lt;&amp;&gt;&quot;&apos;&#65;&#x1F4E6;<![CDATA[<x>&amp;]]></string>"),
       "<&>\"'A\xF0\x9F\x93\xA6<x>&amp;"},
      {document("<string>a\r\nb\rc&#13;</string>"), "a\nb\nc\r"},
      {document("<string/>"), ""},
      {document("<dict/>"), Dictionary{}},
      {document("<integer> 0x1F </integer>"), 31},
      {document("<integer>-9223372036854775808</integer>"), std::numeric_limits<std::int64_t>::min()},
      {document("<integer>+7</integer>"), 7},
      {document("<real>-INF</real>"), -std::numeric_limits<double>::infinity()},
      {document("<real>1.5E3</real>"), 1500.0},
      {document("<date>2001-01-01T00:00:00.25Z</date>"), Date::fromReferenceSeconds(0.25)},
      {document("<data>\n\tAAEC\n\t/w==\n</data>"), Data{0, 1, 2, 255}},
      {document("<data>AAE</data>"), Data{0, 1}},
      {"<array><false/></array>", Array{false}},  // no <plist> around the value
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PropertyList::parse(c.xml), c.expected) << c.xml;
  }
}

// Each case needs only to contain its message as a substring of the error text.
TEST(PropertyListXMLTest, RejectsMalformedInputWithItsLine) {
  const std::pair<std::string, std::string_view> cases[] = {
      {"", "no property list"},
      {"garbage", "expected an element"},
      {document("<array><string>x</string>"), "expected </array>"},
      {document("<string>unterminated"), "expected </string>"},
      {document("<blob/>"), "unknown element <blob>"},
      {document("<key>k</key>"), "<key> outside a <dict>"},
      {document("<dict><key>k</key></dict>"), "key \"k\" has no value"},
      {document("<dict><string>v</string></dict>"), "expected <key>"},
      {document("<dict><key>k</key><true/><key>k</key><false/></dict>"), "duplicate key \"k\""},
      {document("<integer>abc</integer>"), "not an integer"},
      {document("<integer></integer>"), "not an integer"},
      {document("<integer>9223372036854775808</integer>"), "out of the signed 64-bit range"},
      {document("<integer>18446744073709551616</integer>"), "out of the signed 64-bit range"},
      {document("<real>1.2.3</real>"), "not a real number"},
      {document("<real>1e999</real>"), "not a real number"},
      {document("<date>2023-02-29T00:00:00Z</date>"), "not a date"},
      {document("<date>2023-01-01 00:00:00</date>"), "not a date"},
      {document("<data>AA=A</data>"), "malformed base64"},
      {document("<data>A</data>"), "malformed base64"},
      {document("<data>A*==</data>"), "malformed base64"},
      {document("<true>yes</true>"), "<true> must be empty"},
      {document("<string>&nbsp;</string>"), "unknown entity &nbsp;"},
      {document("<string>&#0;</string>"), "invalid character reference"},
      {document("<string>\x01</string>"), "U+0001"},
      {document("<string>caf\xE9</string>"), "not valid UTF-8"},
      {document("<string><b/></string>"), "unexpected element inside <string>"},
      {document("<true/><true/>"), "expected </plist>"},
      {document("<true/>") + "<true/>", "unexpected content after"},
      {"\xFF\xFE<\0p\0", "UTF-16"},
      {document(nested(300)), "nesting deeper than 256"},
      {"<!DOCTYPE plist [ <!-- never closed ]><plist><true/></plist>", "unterminated comment"},
  };
  for (const auto& [xml, message] : cases) {
    try {
      PropertyList::parse(xml);
      ADD_FAILURE() << "accepted: " << xml;
    } catch (const PropertyListError& error) {
      EXPECT_NE(std::string(error.what()).find(message), std::string::npos)
          << error.what() << " for " << xml;
    }
  }
  try {
    PropertyList::parse("<plist>\n<dict>\n<key>a</key>\n<integer>x</integer>\n</dict>\n</plist>");
    ADD_FAILURE();
  } catch (const PropertyListError& error) {
    EXPECT_EQ(std::string(error.what()).rfind("line 4: ", 0), 0u) << error.what();
  }
}

// libplist, an independent writer, makes binary property lists as other platforms' tools do.
std::string binaryOf(plist_t root) {
  char* bytes = nullptr;
  std::uint32_t length = 0;
  // binaryOf owns root: it frees both libplist's output buffer and the tree, so callers must not
  // use root afterwards.
  plist_to_bin(root, &bytes, &length);
  std::string result(bytes, length);
  plist_to_bin_free(bytes);
  plist_free(root);
  return result;
}

TEST(PropertyListBinaryTest, ReadsBinaryPropertyLists) {
  plist_t root = plist_new_dict();
  plist_dict_set_item(root, "Label", plist_new_string("com.quillbeam.Harborlift.backup"));
  plist_dict_set_item(root, "Name", plist_new_string("\xC3\x85rsrapport"));
  // The unsigned value carries the bit pattern of -5, and the reader is expected to return it as
  // the signed integer -5.
  plist_dict_set_item(root, "Negative", plist_new_uint(static_cast<std::uint64_t>(-5)));
  plist_dict_set_item(root, "Real", plist_new_real(0.5));
  // The expected value is reference seconds 86400, so libplist's date argument is expected to
  // count from that same reference point.
  plist_dict_set_item(root, "When", plist_new_date(86400, 0));
  plist_dict_set_item(root, "Bytes", plist_new_data("\x00\xFF", 2));
  plist_t array = plist_new_array();
  plist_array_append_item(array, plist_new_bool(1));
  plist_array_append_item(array, plist_new_dict());
  plist_dict_set_item(root, "List", array);

  const PropertyList expected = Dictionary{
      {"Label", "com.quillbeam.Harborlift.backup"},
      {"Name", "\xC3\x85rsrapport"},
      {"Negative", -5},
      {"Real", 0.5},
      {"When", Date::fromReferenceSeconds(86400)},
      {"Bytes", Data{0, 255}},
      {"List", Array{true, Dictionary{}}},
  };
  EXPECT_EQ(PropertyList::parse(binaryOf(root)), expected);

}

// A binary property list of `objects` (each its encoded bytes, references two bytes wide),
// the first being the top object.
std::string craftedBinary(const std::vector<std::string>& objects) {
  std::string out = "bplist00";
  std::vector<std::uint32_t> offsets;
  for (const auto& object : objects) {
    offsets.push_back(static_cast<std::uint32_t>(out.size()));
    out += object;
  }
  // Writes the low `size` bytes of value, most significant first.
  const auto bigEndian = [&out](std::uint64_t value, int size) {
    for (int shift = (size - 1) * 8; shift >= 0; shift -= 8) out += static_cast<char>(value >> shift);
  };
  const std::size_t table = out.size();
  for (const auto offset : offsets) bigEndian(offset, 4);
  out += std::string(6, '\0');
  out += '\x04';  // offset size
  out += '\x02';  // reference size
  bigEndian(objects.size(), 8);
  bigEndian(0, 8);
  bigEndian(table, 8);
  return out;
}

// A big-endian two-byte object index; ref(258) gives the bytes 0x01, 0x02.
std::string ref(std::uint16_t index) {
  return {static_cast<char>(index >> 8), static_cast<char>(index & 0xFF)};
}

TEST(PropertyListBinaryTest, ReadsWhatLibplistCannot) {
  // A 16-byte integer within range, a date far outside a 32-bit count of seconds.
  std::string int128 = "\x14" + std::string(8, '\xFF') + std::string(7, '\xFF') + "\xFE";
  std::string pastDate = "\x33";
  const double seconds = Date::distantPast().referenceSeconds();
  std::uint64_t bits = 0;
  // memcpy takes the double's bit pattern so that its eight bytes can be appended most significant
  // first.
  std::memcpy(&bits, &seconds, sizeof bits);
  for (int shift = 56; shift >= 0; shift -= 8) pastDate += static_cast<char>(bits >> shift);
  EXPECT_EQ(PropertyList::parse(craftedBinary({"\xA2" + ref(1) + ref(2), int128, pastDate})),
            PropertyList(Array{-2, Date::distantPast()}));
}

TEST(PropertyListBinaryTest, RejectsHostileStructures) {
  std::vector<std::string> deep;
  // Object i is a one-element array referring to object i + 1, so the chain is 2000 levels deep
  // before the final one-byte object.
  for (std::uint16_t i = 0; i < 2000; ++i) deep.push_back("\xA1" + ref(i + 1));
  deep.push_back("\x09");
  // Thirty arrays of two references to the next would expand to 2^30 values.
  std::vector<std::string> bomb;
  for (std::uint16_t i = 0; i < 30; ++i) bomb.push_back("\xA2" + ref(i + 1) + ref(i + 1));
  bomb.push_back("\x09");
  // Dropping the last byte shortens the trailer, so it no longer fits where the reader expects it.
  std::string truncated = craftedBinary({"\x09"});
  truncated.resize(truncated.size() - 1);

  const std::pair<std::string, std::string_view> cases[] = {
      {craftedBinary(deep), "nesting deeper than 256"},
      {craftedBinary({"\xA1" + ref(0)}), "nesting deeper than 256"},  // refers to itself
      {craftedBinary(bomb), "more than"},
      {craftedBinary({"\xA1" + ref(7)}), "missing object"},
      {craftedBinary({"\x5F\x10\x7F" + std::string("abc")}), "runs past its end"},
      {craftedBinary({"\x14\x01" + std::string(15, '\0')}), "out of the signed 64-bit range"},
      {craftedBinary({"\xD1" + ref(1) + ref(1), "\x09"}), "key is not a string"},
      {craftedBinary({std::string("\x61\xD8\x00", 3)}), "unpaired surrogate"},
      {craftedBinary({"\x51\xC3"}), "non-ASCII"},
      {craftedBinary({std::string(1, '\0')}), "not property-list values"},
      {craftedBinary({"\x80\x01"}), "UID"},
      {truncated, "bad trailer"},
      {"bplist00", "too short"},
  };
  for (const auto& [bytes, message] : cases) {
    try {
      PropertyList::parse(bytes);
      ADD_FAILURE() << "accepted: " << message;
    } catch (const PropertyListError& error) {
      EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
    }
  }
}

// Decoded size is counted for each reference, not for each stored object, so sharing cannot
// multiply a small file into a huge value.
TEST(PropertyListBinaryTest, SharedObjectsAreChargedForEveryUse) {
  // An array of `uses` references to one object of 100,000 bytes, ASCII characters or UTF-16
  // units: a file of about 100 kB that decodes to `uses` copies.
  const auto sharing = [](char marker, int uses) {
    constexpr std::uint32_t kLength = 100'000;
    std::string object = {marker, '\x12', static_cast<char>(kLength >> 24), static_cast<char>(kLength >> 16),
                          static_cast<char>(kLength >> 8), static_cast<char>(kLength)};
    // A UTF-16 object takes two bytes per unit. Setting every second byte from index 7 (the 6-byte
    // header plus 1) makes each unit a zero byte followed by 'A', so each copy still decodes to
    // 100,000 characters.
    object += std::string(marker == '\x6F' ? 2 * kLength : kLength, marker == '\x6F' ? '\0' : 'A');
    if (marker == '\x6F') {
      for (std::size_t i = 7; i < object.size(); i += 2) object[i] = 'A';
    }
    // The array header is followed by a two-byte count of uses, and every element refers to object
    // 1.
    std::string array = "\xAF\x11" + ref(static_cast<std::uint16_t>(uses));
    for (int i = 0; i < uses; ++i) array += ref(1);
    return craftedBinary({array, object});
  };
  for (const char marker : {'\x4F', '\x5F', '\x6F'}) {  // data, ASCII, UTF-16
    // Ten copies total about 1 MB and are accepted, with every element equal to the shared object.
    const PropertyList few = PropertyList::parse(sharing(marker, 10));
    ASSERT_EQ(few.getIf<Array>()->size(), 10u);
    EXPECT_EQ(few.getIf<Array>()->back(), few.getIf<Array>()->front());
    try {
      PropertyList::parse(sharing(marker, 1000));  // 100 MB of copies
      ADD_FAILURE() << "accepted 1,000 copies of object type " << int(marker);
    } catch (const PropertyListError& error) {
      EXPECT_NE(std::string(error.what()).find("decode to more than 64 MiB"), std::string::npos) << error.what();
    }
  }
}

// Each test gets a fresh temporary directory; file_ names a path inside it that no test has yet
// created.
class PropertyListFileTest : public ::testing::Test {
 protected:
  TemporaryDirectory dir_;
  std::filesystem::path file_ = dir_.path() / "x.plist";
};

TEST_F(PropertyListFileTest, WritesAtomicallyAndReadsBack) {
  const PropertyList list = everyKind();
  list.writeFile(file_, 0600);
  EXPECT_EQ(PropertyList::readFile(file_), list);
  struct stat status {};
  ASSERT_EQ(::stat(file_.c_str(), &status), 0);
  // Masking with 0777 compares only the permission bits that writeFile was given.
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  // A value that cannot be written leaves the old file as it was and nothing beside it.
  const std::string before = readFile(file_);
  EXPECT_THROW(PropertyList(Dictionary{{"k", std::string(1, '\0')}}).writeFile(file_),
               PropertyListError);
  EXPECT_EQ(readFile(file_), before);
  // Exactly one directory entry means no temporary file was left beside the target.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(PropertyListFileTest, ReadFailuresSayWhatAndWhere) {
  // Returns the code of the filesystem_error that readFile throws, after checking that the error
  // names the file. It returns an empty error_code when nothing is thrown.
  const auto readError = [](const std::filesystem::path& file) {
    try {
      PropertyList::readFile(file);
    } catch (const std::filesystem::filesystem_error& error) {
      EXPECT_EQ(error.path1(), file);
      return error.code();
    }
    return std::error_code();
  };
  EXPECT_EQ(readError(dir_.path() / "missing.plist"), std::errc::no_such_file_or_directory);
  EXPECT_EQ(readError(dir_.path()), std::errc::is_a_directory);
  ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
  EXPECT_EQ(readError(file_), std::errc::invalid_argument) << "a FIFO must not block the reader";
  std::filesystem::remove(file_);

  writeFile(file_, "not a plist");
  try {
    PropertyList::readFile(file_);
    ADD_FAILURE();
  } catch (const PropertyListError& error) {
    EXPECT_EQ(std::string(error.what()).rfind(file_.string() + ": line 1: ", 0), 0u) << error.what();
  }
}

}  // namespace
}  // namespace riro::platform
