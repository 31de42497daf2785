/*
 * Checks the text that each kind of inspection error renders to, one table row per kind, since
 * other tests compare these messages word for word.
 */
#include "runtime/inspect/inspect_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

namespace vesk::runtime::inspect {
namespace {

TEST(InspectError, RendersEachVariant) {
  struct Row {
    const char* name;
    InspectError error;
    const char* text;
  };
  // The operating system's error goes through a factory that takes an error code; the others are
  // built directly from their text. ENOENT is 2 on Linux, and that number ends the message. An
  // empty asset name leaves the message ending in a space.
  const Row rows[] = {
      {"io", InspectError::os(std::error_code(ENOENT, std::generic_category())),
       "I/O error: No such file or directory (os error 2)"},
      {"json",
       {InspectError::Json{"missing field `jobs` at line 1 column 90"}},
       "JSON serialization error: missing field `jobs` at line 1 column 90"},
      {"empty_asset_name", {InspectError::InvalidAssetName{""}}, "invalid asset name for path: "},
      {"connection",
       {InspectError::ConnectionFailed{"query failed: query returned no rows"}},
       "connection error: query failed: query returned no rows"},
      {"timestamp",
       {InspectError::InvalidTimestamp{"yesterday: input contains invalid characters"}},
       "invalid timestamp: yesterday: input contains invalid characters"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.error.to_string(), row.text);
  }
}

}  // namespace
}  // namespace vesk::runtime::inspect
