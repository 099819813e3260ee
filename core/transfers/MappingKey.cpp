#include "core/transfers/MappingKey.hpp"

#include <algorithm>

#include "platform/TildeExpansion.hpp"
#include "platform/UnicodeText.hpp"

namespace riro::MappingKey {
namespace {

std::string standardize(std::string_view path) {
  const bool absolute = !path.empty() && path.front() == '/';
  const std::size_t rootLength = absolute ? 1 : 0;
  std::string result(path.substr(0, rootLength));
  result.reserve(path.size());
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;
    if (component == ".." && absolute) {
      result.resize(std::max(rootLength, result.rfind('/')));
      continue;
    }
    if (result.size() > rootLength) result += '/';
    result += component;
  }
  // A relative path made only of "." stays a path to the current folder.
  if (result.empty() && !path.empty()) result.push_back('.');
  return result;
}

std::string normalize(std::string_view path) {
  if (!path.empty() && path.front() == '~') return standardize(platform::expandTildeInPath(path));
  std::string result = standardize(path);
  // Dropping the "./" of "./~" would turn a file named "~" into the home folder.
  if (result.starts_with('~')) result.insert(0, "./");
  return result;
}

std::size_t separatorCount(std::string_view path) { return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/')); }

// The part of `path` below `folder` (both normalised), in the path's spelling; absent when the
// path does not begin with folder + "/". Normalisation never moves a "/" (no decomposition
// holds one and it combines with nothing), so the folder's spelling in the path ends at the
// "/" that is the path's (number of "/" in folder + 1)-th.
std::optional<std::string_view> below(std::string_view path, std::string_view folder, std::size_t separators) {
  std::size_t end = std::string_view::npos;
  for (std::size_t i = 0; i <= separators; ++i) {
    end = path.find('/', end + 1);
    if (end == std::string_view::npos) return std::nullopt;
  }
  if (!platform::canonicallyEquivalent(path.substr(0, end), folder)) return std::nullopt;
  return path.substr(end + 1);
}

}  // namespace

std::string computeKey(std::string_view localPath, std::optional<std::string_view> relativeTo,
                       std::optional<std::string_view> rootID) {
  std::string path = normalize(localPath);
  if (!relativeTo) return path;
  const std::string folder = normalize(*relativeTo);
  const auto keyed = [&](std::string_view tail) {
    if (!rootID) return std::string(tail);
    std::string key;
    key.reserve(rootID->size() + 2 + tail.size());
    return key.append(*rootID).append("::").append(tail);
  };
  // Equal paths have as many separators; counting first spares most comparisons normalising.
  const std::size_t separators = separatorCount(folder);
  if (separatorCount(path) == separators && platform::canonicallyEquivalent(path, folder)) return keyed(".");
  if (const auto relative = below(path, folder, separators)) return keyed(*relative);
  if (!rootID || rootID->empty()) return path;
  return keyed(path);
}

}  // namespace riro::MappingKey
