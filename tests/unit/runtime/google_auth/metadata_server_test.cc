#include "runtime/google_auth/metadata_server.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/http/client.h"
#include "support/net/https_stand_in.h"

namespace vesk::runtime::google_auth {
namespace {

using test_support::net::HttpsStandIn;

constexpr const char* token_path =
    "/computeMetadata/v1/instance/service-accounts/default/token?scopes=s";

// What the metadata server's answer gives: a token only when it holds one that is not blank, and
// a lifetime only when it is a whole number of seconds that fits, so that a token is never kept
// longer than it lasts.
TEST(MetadataServerToken, ReadsATokenAndALifetimeThatCanBeTrusted) {
  const HttpsStandIn stand_in({"metadata.stand-in.test"});
  const struct {
    const char* name;
    const char* answer;
    const char* outcome;  // the token and its lifetime, or the error
  } rows[] = {
      {"token", R"({"access_token": "ya29.m", "expires_in": 3599, "token_type": "Bearer"})",
       "ya29.m for 3599s"},
      {"no_lifetime", R"({"access_token": "ya29.m"})", "ya29.m"},
      {"lifetime_negative", R"({"access_token": "ya29.m", "expires_in": -1})", "ya29.m"},
      {"lifetime_as_text", R"({"access_token": "ya29.m", "expires_in": "3599"})", "ya29.m"},
      {"lifetime_fraction", R"({"access_token": "ya29.m", "expires_in": 59.5})", "ya29.m"},
      {"lifetime_past_32_bits", R"({"access_token": "ya29.m", "expires_in": 4294967296})",
       "ya29.m"},
      {"token_empty", R"({"access_token": "", "expires_in": 3599})",
       "http error: the answer holds no access_token"},
      {"token_white_space", R"({"access_token": " \n", "expires_in": 3599})",
       "http error: the answer holds no access_token"},
      {"token_missing", R"({"expires_in": 3599})", "http error: the answer holds no access_token"},
      {"not_an_object", R"(["ya29.m"])", "http error: the answer is not a JSON object"},
  };
  const platform::http::Client client{platform::http::Settings{}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    stand_in.answer({{token_path, {200, row.answer}}});
    auto token = metadata_server_token(client, "https://metadata.stand-in.test", "s");
    std::string outcome = token ? token->access_token : token.error().to_string();
    if (token && token->expires_in) outcome += " for " + std::to_string(*token->expires_in) + "s";
    EXPECT_EQ(outcome, row.outcome);
  }
}

}  // namespace
}  // namespace vesk::runtime::google_auth
