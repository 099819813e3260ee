#include "tools/harborlift-finder-sync/ThunarCustomActions.hpp"

#include <optional>

#include <gtest/gtest.h>

#include "tools/harborlift/Command.hpp"

namespace harborlift {
namespace {

const std::string kOurs = "<action><name>Send</name>" + std::string(thunarActionId) + "<command>new</command></action>";
const std::string kOld = "<action><name>Send</name>" + std::string(thunarActionId) + "<command>old</command></action>";
const std::string kUsers = "<action><name>Mine</name><unique-id>1-2</unique-id><command>true</command></action>";

TEST(ThunarCustomActionsTest, MergesOursAndKeepsTheUsersActionsOrRefuses) {
  struct Case {
    std::string uca;
    std::optional<std::string> merged;  // absent: refused, the file stays as it was
  } const cases[] = {
      {"<actions>\n" + kUsers + "\n</actions>\n", "<actions>\n" + kUsers + "\n" + kOurs + "\n</actions>\n"},
      {"<actions>" + kUsers + kOld + kUsers + "</actions>", "<actions>" + kUsers + kOurs + kUsers + "</actions>"},
      {"<actions></actions>", "<actions>" + kOurs + "\n</actions>"},
      {"<actions>" + kUsers, std::nullopt},  // nothing to add to
      // An earlier action of ours cut short: replacing up to the next end tag, or from the
      // previous start tag, would take the user's action with it.
      {"<actions><action>" + std::string(thunarActionId) + kUsers + "</actions>", std::nullopt},
      {"<actions>" + kUsers + std::string(thunarActionId) + "</action></actions>", std::nullopt},
      // The last </actions> lies inside the user's action: adding ours there would split it.
      {"<actions><action><command>echo </actions></command></action>", std::nullopt},
  };
  for (const auto& [uca, merged] : cases) {
    SCOPED_TRACE(uca);
    if (merged) {
      EXPECT_EQ(mergeThunarAction(uca, kOurs), *merged);
      EXPECT_EQ(mergeThunarAction(*merged, kOurs), *merged);
    } else {
      EXPECT_THROW(mergeThunarAction(uca, kOurs), ToolError);
    }
  }
}

}  // namespace
}  // namespace harborlift
