/*
 * Checks three readers of JSON text: a credentials file of either of two kinds, a bare service
 * account key, and a token endpoint's answer. The two larger tests walk tables in which a success
 * is flattened to a short string and a failure is given by its full message, so one column holds
 * both. The messages carry the line and column where reading stopped, which ties the expected
 * numbers to the exact spacing and line breaks of the JSON literals. Wrongly typed values are
 * named by their type and not quoted, which keeps secrets out of the messages.
 */
#include "runtime/google_auth/google_credentials.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace vesk::runtime::google_auth {
namespace {

// Puts the kind first, so that a file read as the wrong kind cannot compare equal even if its
// members match.
std::string describe(const AdcFile& file) {
  if (const auto* user = std::get_if<AdcFile::AuthorizedUser>(&file.variant)) {
    return "user " + user->client_id + " " + user->client_secret + " " + user->refresh_token;
  }
  // Reached only when the file is not an authorized user; std::get throws should the variant hold
  // something other than a service account.
  const auto& key = std::get<AdcFile::ServiceAccount>(file.variant);
  return "key " + key.client_email + " " + key.private_key + " " + key.token_uri;
}

TEST(GoogleCredentials, ApplicationDefaultFile) {
  struct Row {
    const char* name;
    const char* text;
    const char* outcome;
  };
  // The type may come after the members it governs, and an array gives the members by position
  // with the type first. Unknown members are passed over, but a repeated one is an error. A
  // missing member is reported at the closing brace, as in {"client_id": "i"}, where it is column
  // 18; a repeated one is reported at its second key. Re-indenting a literal that spans two lines
  // changes the expected column.
  const Row rows[] = {
      {"authorized_user",
       R"({"type": "authorized_user", "client_id": "i", "client_secret": "s",
           "refresh_token": "r", "quota_project_id": "q"})",
       "user i s r"},
      {"type_last", R"({"client_id": "i", "client_secret": "s", "refresh_token": "r",
                        "type": "authorized_user"})",
       "user i s r"},
      {"service_account",
       R"({"type": "service_account", "client_email": "e", "private_key": "k", "token_uri": "u",
           "project_id": "p"})",
       "key e k u"},
      {"positional", R"(["authorized_user", "i", "s", "r"])", "user i s r"},
      {"other_type", R"({"type": "external_account", "audience": "a"})",
       "unknown variant `external_account`, expected `authorized_user` or `service_account` at "
       "line 1 column 10"},
      {"no_type", R"({"client_id": "i"})", "missing field `type` at line 1 column 18"},
      {"user_without_refresh_token",
       R"({"type": "authorized_user", "client_id": "i", "client_secret": "s"})",
       "missing field `refresh_token` at line 1 column 67"},
      {"key_without_token_uri", R"({"type": "service_account", "client_email": "e",
                                    "private_key": "k"})",
       "missing field `token_uri` at line 2 column 55"},
      {"member_twice", R"({"type": "authorized_user", "client_id": "i", "client_id": "j",
                           "client_secret": "s", "refresh_token": "r"})",
       "duplicate field `client_id` at line 1 column 47"},
      // The secret's text stays out of the message.
      {"secret_of_wrong_type", R"({"type": "authorized_user", "client_id": "i",
                                   "client_secret": ["top-secret"], "refresh_token": "r"})",
       "invalid type: sequence, expected a string at line 2 column 53"},
      {"not_an_object", R"("refresh-me-secret")",
       "invalid type: string, expected internally tagged enum AdcFile at line 1 column 1"},
      {"not_json", "{\"type\": ",
       "syntax error while parsing value - unexpected end of input; "
       "expected '[', '{', or a literal at line 1 column 9"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto file = read_adc_file(row.text);
    // The error is read only when no file came back, so each row compares exactly one of the two
    // texts.
    EXPECT_EQ(file ? describe(*file) : file.error().to_string(), row.outcome);
  }
}

TEST(GoogleCredentials, ServiceAccountKeyNeedsNoType) {
  // Here the type is neither required nor checked: "other" is passed over like an unknown member.
  auto key = read_credentials(
      R"({"client_email": "e", "private_key": "k", "token_uri": "u", "type": "other"})");
  // Stops before the dereference below, which needs a value.
  ASSERT_TRUE(key) << key.error().to_string();
  EXPECT_EQ(*key, (Credentials{"e", "k", "u"}));
  // A number stands where the key's text belongs; the message says "integer" and gives column 38,
  // where the number starts, but not the number itself.
  auto secret = read_credentials(R"({"client_email": "e", "private_key": 42, "token_uri": "u"})");
  ASSERT_FALSE(secret);
  EXPECT_EQ(secret.error().to_string(),
            "invalid type: integer, expected a string at line 1 column 38");
}

TEST(GoogleCredentials, TokenResponse) {
  struct Row {
    const char* name;
    const char* text;
    const char* outcome;
  };
  // The two members are treated differently: a bad access token fails the whole answer, while a
  // bad lifetime is only dropped. 4294967296 is 2^32, one more than 32 bits can hold, and so
  // counts as no lifetime.
  const Row rows[] = {
      {"more_members", R"({"access_token": "t", "expires_in": 3599, "token_type": "Bearer"})",
       "t for 3599s"},
      {"positional", R"(["t", 60])", "t for 60s"},
      {"no_lifetime", R"({"access_token": "t"})", "t"},
      // A lifetime that cannot be read leaves the token usable, only of unknown lifetime.
      {"lifetime_as_text", R"({"expires_in": "3599", "access_token": "t"})", "t"},
      {"lifetime_negative", R"({"access_token": "t", "expires_in": -1})", "t"},
      {"lifetime_fraction", R"({"access_token": "t", "expires_in": 59.5})", "t"},
      {"lifetime_null", R"({"access_token": "t", "expires_in": null})", "t"},
      {"lifetime_too_long", R"({"access_token": "t", "expires_in": 4294967296})", "t"},
      {"no_token", R"({"error": "invalid_grant"})",
       "missing field `access_token` at line 1 column 26"},
      {"token_twice", R"({"access_token": "t", "access_token": "u"})",
       "duplicate field `access_token` at line 1 column 23"},
      {"token_not_text", R"({"access_token": 5})",
       "invalid type: integer, expected a string at line 1 column 18"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto token = read_token_response(row.text);
    std::string outcome = token ? token->access_token : token.error().to_string();
    // The suffix appears only when a lifetime was kept, so a bare "t" in the table also proves
    // that the lifetime was dropped and not read as zero.
    if (token && token->expires_in) outcome += " for " + std::to_string(*token->expires_in) + "s";
    EXPECT_EQ(outcome, row.outcome);
  }
}

}  // namespace
}  // namespace vesk::runtime::google_auth
