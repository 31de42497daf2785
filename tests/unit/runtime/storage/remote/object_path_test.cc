/*
 * Joins an optional prefix and a key into an object path and checks that empty segments vanish
 * wherever the slashes stand, so that differently written prefixes lead to the same object.
 */
#include "runtime/storage/remote/object_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vesk::runtime::storage::remote {
namespace {

TEST(ObjectPath, EmptySegmentsAreDropped) {
  struct Row {
    const char* name;
    std::optional<std::string> prefix;
    const char* key;
    const char* text;
    const char* last;
  };
  const Row rows[] = {
      {"no_prefix", std::nullopt, "locks/a.lock", "locks/a.lock", "a.lock"},
      {"prefix", "team", "locks/a.lock", "team/locks/a.lock", "a.lock"},
      {"prefix_slashes_around", "/team/", "locks/a.lock", "team/locks/a.lock", "a.lock"},
      {"doubled_slashes", "org//team", "logs//x///y", "org/team/logs/x/y", "y"},
      {"empty_prefix", "", "readiness", "readiness", "readiness"},
      {"only_slashes", "///", "/", "", ""},
      {"dots_are_segments_like_others", "team", "logs/../a", "team/logs/../a", "a"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ObjectPath path = ObjectPath::join(row.prefix, row.key);
    EXPECT_EQ(path.text(), row.text);
    EXPECT_EQ(path.last_segment(), row.last);
    // The text is already in its reduced form, so parsing it again must give an equal path, even
    // for "///" joined with "/", where no segment is left.
    EXPECT_EQ(ObjectPath::from_text(path.text()), path);
  }
}

}  // namespace
}  // namespace vesk::runtime::storage::remote
