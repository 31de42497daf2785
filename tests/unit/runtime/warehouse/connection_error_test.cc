/*
 * Checks the text that each kind of connection error is rendered to, a fixed prefix or sentence
 * with the carried detail put in unchanged.
 */
#include "runtime/warehouse/connection_error.h"

#include <gtest/gtest.h>

namespace vesk::runtime::warehouse {
namespace {

TEST(ConnectionError, RendersEachVariant) {
  struct Row {
    const char* name;
    ConnectionError error;
    const char* text;
  };
  // The missing-field variant puts its detail in quotes in mid-sentence; the others append it
  // after a colon. An empty adapter name still leaves the colon and the space, so callers
  // comparing the text must expect the trailing blank.
  const Row rows[] = {
      {"adapter",
       {ConnectionError::UnsupportedAdapter{"postgres"}},
       "unsupported adapter type: postgres"},
      {"adapter_empty", {ConnectionError::UnsupportedAdapter{""}}, "unsupported adapter type: "},
      {"missing_field",
       {ConnectionError::MissingField{"keyfile"}},
       "missing required field 'keyfile' in profile output"},
      {"auth",
       {ConnectionError::AuthFailed{"profile 'shop' not found in profiles.yml"}},
       "authentication failed: profile 'shop' not found in profiles.yml"},
      {"query",
       {ConnectionError::QueryFailed{"query returned no rows"}},
       "query failed: query returned no rows"},
      {"http", {ConnectionError::Http{"http status: 503"}}, "http error: http status: 503"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.error.to_string(), row.text);
  }
}

}  // namespace
}  // namespace vesk::runtime::warehouse
