// harborlift defaults read | write | delete: the user-defaults domains the applications share.
#include <charconv>
#include <cmath>
#include <iostream>
#include <memory>

#include <nlohmann/json.hpp>

#include "base/Base64.hpp"
#include "core/handoff/RiroVarudozadiConstants.hpp"
#include "platform/DateFormatting.hpp"
#include "platform/UnicodeText.hpp"
#include "platform/UserDefaults.hpp"
#include "tools/harborlift/AppOptions.hpp"
#include "tools/harborlift/Command.hpp"
#include "tools/harborlift/ScheduleCommands.hpp"

namespace harborlift {
namespace {

using riro::platform::PersistentUserDefaults;
using riro::platform::PropertyList;
using Json = nlohmann::ordered_json;
namespace Formatting = riro::platform::DateFormatting;

// On --domain, this alias selects UserDefaults::globalDomain. runWrite and runDelete also compare
// against it to skip rearming.
constexpr std::string_view kGlobalAlias = "global";

struct DomainOptions {
  // The running main application's identifier is the default, and capture_default_str shows it in
  // --help.
  std::string domain = runningMainAppIdentifier();

  PersistentUserDefaults open() const {
    try {
      return PersistentUserDefaults(domain == kGlobalAlias ? std::string(riro::platform::UserDefaults::globalDomain)
                                                           : domain);
    } catch (const std::invalid_argument& error) {
      // An invalid domain name surfaces as a ToolError naming the --domain option, so main()
      // reports it with kFailure.
      throw ToolError(std::string("--domain: ") + error.what());
    }
  }
};

void addDomainOption(CLI::App& command, DomainOptions& options) {
  command
      .add_option("--domain", options.domain,
                  "defaults domain: an application's identifier, or \"global\" for the global domain")
      ->capture_default_str();
}

std::string realText(double value) {
  char buffer[32];
  // std::to_chars with no format gives the shortest text that reads back to the same double, e.g.
  // 0.1 gives "0.1". 32 chars is more than any such text needs, so "?" appears only if that fails.
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : "?";
}

Json toJson(const PropertyList& value) {
  using Type = PropertyList::Type;
  switch (value.type()) {
    case Type::string: return *value.getIf<std::string>();
    case Type::boolean: return *value.getIf<bool>();
    case Type::integer: return *value.getIf<std::int64_t>();
    case Type::real: return *value.getIf<double>();  // not finite: written as null
    case Type::date: return Formatting::iso8601(*value.getIf<riro::Date>());
    case Type::data: return riro::encodeBase64(*value.getIf<PropertyList::Data>());
    case Type::array: {
      Json array = Json::array();
      for (const PropertyList& element : *value.getIf<PropertyList::Array>()) array.push_back(toJson(element));
      return array;
    }
    case Type::dictionary: {
      Json object = Json::object();
      // ordered_json keeps insertion order, so JSON keys follow the dictionary's own iteration
      // order.
      for (const auto& [key, element] : *value.getIf<PropertyList::Dictionary>()) object[key] = toJson(element);
      return object;
    }
  }
  // This is reached only if type() returns a value outside the listed enumerators.
  return nullptr;
}

// -1 gives compact output, and error_handler_t::replace substitutes U+FFFD for invalid UTF-8
// instead of throwing, so one bad string cannot abort a listing.
std::string dumpJson(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Scalars as plain text (dates in ISO 8601, data in base64); arrays and dictionaries as compact
// JSON.
std::string toText(const PropertyList& value) {
  using Type = PropertyList::Type;
  switch (value.type()) {
    case Type::string: return *value.getIf<std::string>();
    case Type::boolean: return *value.getIf<bool>() ? "true" : "false";
    case Type::integer: return std::to_string(*value.getIf<std::int64_t>());
    case Type::real: return realText(*value.getIf<double>());
    case Type::date: return Formatting::iso8601(*value.getIf<riro::Date>());
    case Type::data: return riro::encodeBase64(*value.getIf<PropertyList::Data>());
    case Type::array:
    case Type::dictionary: return dumpJson(toJson(value));
  }
  return {};
}

struct ReadOptions {
  DomainOptions domain;
  std::optional<std::string> key;
  bool json = false;
};

int runRead(const ReadOptions& options) {
  const PersistentUserDefaults defaults = options.domain.open();
  // A problem reported by the opened domain aborts with its text before anything is printed.
  if (const auto problem = defaults.problem()) throw ToolError(*problem);
  if (options.key) {
    const auto value = defaults.objectForKey(*options.key);
    // A missing key is not a ToolError. It prints to standard error and returns kNoResult (1), not
    // kFailure.
    if (!value) {
      std::cerr << "harborlift: no value for \"" << *options.key << "\" in " << defaults.file().string() << "\n";
      return kNoResult;
    }
    std::cout << (options.json ? dumpJson(toJson(*value)) : toText(*value)) << "\n";
    return kDone;
  }
  const auto all = defaults.dictionaryRepresentation();
  if (options.json) {
    // The whole dictionary is wrapped in a PropertyList so toJson handles it like any nested
    // value.
    std::cout << dumpJson(toJson(PropertyList(all))) << "\n";
  } else {
    for (const auto& [key, value] : all) std::cout << key << ": " << toText(value) << "\n";
  }
  return kDone;  // a listing with nothing in it is done
}

struct WriteOptions {
  DomainOptions domain;
  std::string key;
  std::optional<std::string> string;
  std::optional<std::string> integer;
  std::optional<std::string> real;
  std::optional<std::string> boolean;
  std::optional<std::string> date;
};

// The kinds are tried in the order string, int, real, bool, date. The write callback guarantees
// exactly one is set, which is why the date branch dereferences `options.date` unchecked.
PropertyList valueToWrite(const WriteOptions& options) {
  if (options.string) {
    if (!riro::platform::isValidUtf8(*options.string)) {
      throw ToolError("--string: not valid UTF-8: \"" + *options.string + "\"");
    }
    return *options.string;
  }
  if (options.integer) {
    const std::string& text = *options.integer;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Rejects trailing text ("12x" stops at 'x') and overflow ("9223372036854775808" gives
    // result_out_of_range). from_chars also refuses a leading '+' or spaces.
    if (error != std::errc() || end != text.data() + text.size()) {
      throw ToolError("--int: not a signed 64-bit integer: \"" + text + "\"");
    }
    return value;
  }
  if (options.real) {
    const std::string& text = *options.real;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars accepts "inf" and "nan", so the isfinite check is what turns those away.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
      throw ToolError("--real: not a finite decimal number: \"" + text + "\"");
    }
    return value;
  }
  if (options.boolean) {
    // Only the exact lowercase words are accepted; "True" or "1" throws.
    if (*options.boolean == "true") return true;
    if (*options.boolean == "false") return false;
    throw ToolError("--bool: expected true or false: \"" + *options.boolean + "\"");
  }
  const auto date = Formatting::parseIso8601(*options.date);
  if (!date) {
    throw ToolError("--date: not an ISO 8601 date and time with a zone, such as 2026-05-01T09:30:00Z: \"" +
                    *options.date + "\"");
  }
  return *date;
}

int runWrite(const WriteOptions& options) {
  // The key is checked before the value is parsed, so an empty key is reported even when the value
  // is also bad.
  if (options.key.empty()) throw ToolError("KEY must not be empty");
  PropertyList value = valueToWrite(options);
  PersistentUserDefaults defaults = options.domain.open();
  try {
    defaults.setObject(options.key, std::move(value));
  } catch (const riro::platform::PropertyListError& error) {
    throw ToolError("cannot write \"" + options.key + "\": " + error.what());
  }
  // Rearming happens only for application domains; the "global" alias skips it.
  if (options.domain.domain != kGlobalAlias) rearmAfterSettingChange(defaults.domain(), options.key);
  return kDone;
}

struct DeleteOptions {
  DomainOptions domain;
  std::string key;
};

int runDelete(const DeleteOptions& options) {
  PersistentUserDefaults defaults = options.domain.open();
  // removeObject returning false means the key was absent, which is reported like a missing key in
  // runRead.
  if (!defaults.removeObject(options.key)) {
    std::cerr << "harborlift: no value for \"" << options.key << "\" in " << defaults.file().string() << "\n";
    return kNoResult;
  }
  if (options.domain.domain != kGlobalAlias) rearmAfterSettingChange(defaults.domain(), options.key);
  return kDone;
}

}  // namespace

void addDefaultsCommands(CLI::App& app, CommandAction& selected) {
  CLI::App* defaults = app.add_subcommand(
      "defaults", "Read, write or delete settings in a user-defaults domain (the scheduler's, the global one).");
  // Exactly one of read, write or delete must follow "defaults".
  defaults->require_subcommand(1);

  // The options live in shared_ptrs because CLI11 binds to their fields by reference during
  // parsing. Both the callback and the later `selected` action capture them, so they outlive this
  // function.
  auto read = std::make_shared<ReadOptions>();
  CLI::App* readCommand = defaults->add_subcommand(
      "read", "Print the value of KEY, or every key of the domain as \"key: value\" lines.");
  addDomainOption(*readCommand, read->domain);
  readCommand->add_option("KEY", read->key, "the setting to print (default: all)");
  readCommand->add_flag("--json", read->json, "print JSON (dates as ISO 8601 texts, data as base64)");
  // The callback runs during parsing and only stores the action. main() calls it once parsing is
  // complete.
  readCommand->callback([read, &selected] { selected = [read] { return runRead(*read); }; });

  auto write = std::make_shared<WriteOptions>();
  CLI::App* writeCommand =
      defaults->add_subcommand("write", "Store one typed value under KEY, replacing what was there.");
  addDomainOption(*writeCommand, write->domain);
  writeCommand->add_option("KEY", write->key, "the setting to write")->required();
  std::vector<CLI::Option*> kinds{
      writeCommand->add_option("--string", write->string, "a text"),
      writeCommand->add_option("--int", write->integer, "a signed 64-bit integer"),
      writeCommand->add_option("--real", write->real, "a decimal number"),
      writeCommand->add_option("--bool", write->boolean, "true or false"),
      writeCommand->add_option("--date", write->date, "an ISO 8601 date and time with a zone"),
  };
  writeCommand->callback([write, kinds, &selected] {
    std::size_t given = 0;
    // count() is how many times each kind was given. For example, "--int 3 --bool true" sums to 2
    // and fails, as does giving none, and CLI11 reports RequiredError as a usage error.
    for (const CLI::Option* kind : kinds) given += kind->count();
    if (given != 1) throw CLI::RequiredError("exactly one of --string, --int, --real, --bool and --date");
    selected = [write] { return runWrite(*write); };
  });

  auto remove = std::make_shared<DeleteOptions>();
  CLI::App* deleteCommand = defaults->add_subcommand("delete", "Remove KEY from the domain.");
  addDomainOption(*deleteCommand, remove->domain);
  deleteCommand->add_option("KEY", remove->key, "the setting to remove")->required();
  deleteCommand->callback([remove, &selected] { selected = [remove] { return runDelete(*remove); }; });
}

}  // namespace harborlift
