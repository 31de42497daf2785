/*
 * Checks that redact replaces URL userinfo and listed secrets with *** while the rest of a message
 * stays readable, using one table where a row pairs a message and its secrets with the exact
 * expected text.
 */
#include "platform/http/redact.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::platform::http {
namespace {

TEST(Redact, TakesCredentialsOutOfMessages) {
  struct Row {
    const char* name;
    std::string text;
    std::vector<std::string_view> secrets;
    std::string redacted;
  };
  // Userinfo goes even with no scheme in front, and both parts of a@b@ are masked separately. A
  // one-character or empty secret changes nothing.
  const Row rows[] = {
      {"url_userinfo",
       "Unsupported proxy scheme for 'socks9://user:pw@proxy:1'",
       {},
       "Unsupported proxy scheme for 'socks9://***@proxy:1'"},
      {"bare_userinfo",
       "bad proxy user:pw@proxy and me@host",
       {},
       "bad proxy ***@proxy and ***@host"},
      {"several_at_signs", "x://a@b@c/d", {}, "x://***@***@c/d"},
      {"nothing_to_hide",
       "Couldn't resolve host name",
       {"Token abcdef"},
       "Couldn't resolve host name"},
      {"listed_secret_twice",
       "got Token abcdef, then Token abcdef",
       {"Token abcdef"},
       "got ***, then ***"},
      {"short_secret_kept", "a 1 b", {"1"}, "a 1 b"},
      {"empty_secret", "text", {""}, "text"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(redact(row.text, row.secrets), row.redacted);
  }
}

}  // namespace
}  // namespace vesk::platform::http
