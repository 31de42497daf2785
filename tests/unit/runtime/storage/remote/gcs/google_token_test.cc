/*
 * Runs a GCS client and its token provider against local child servers, and checks both the
 * requests sent and the errors reported. A test first shields itself from the Google settings of
 * the machine, then starts a server, and only then builds the client or provider, because the
 * server's port goes into its settings. The first test takes its evidence from the request log the
 * server writes, the other two from the text of the error.
 */
#include "runtime/storage/remote/gcs/google_token.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "runtime/storage/remote/gcs/gcs_client.h"
#include "support/bucket_stand_ins.h"
#include "support/net/scratch.h"
#include "support/temp_dir.h"

namespace vesk::runtime::storage::remote::gcs {
namespace {

using test_support::TempDir;
using test_support::net::ScopedEnv;

// Must run before GoogleCredentialSources::from_environment(), or a developer's own credentials
// could answer instead of the source under test. HOME moves to an empty directory because
// application-default credentials are also looked for below it. GCE_METADATA_HOST is left alone
// here, so a test that reads the sources sets it itself.
void clear_google_variables(ScopedEnv& env, const TempDir& home) {
  env.clear_proxies();
  env.unset("GOOGLE_APPLICATION_CREDENTIALS");
  env.unset("CLOUDSDK_CONFIG");
  env.unset("STORAGE_EMULATOR_HOST");
  env.set("HOME", home.path().string());
}

// Off an emulator every request carries a bearer token of the storage scope; the token comes
// from the metadata server once and serves the requests that follow.
TEST(GoogleToken, MetadataServerTokenAuthorisesEveryRequest) {
  TempDir dir;
  ScopedEnv env;
  clear_google_variables(env, dir);
  const auto requests = dir.path() / "requests.jsonl";
  // Both token options get the same value, so the token handed out by the metadata path is the one
  // the bucket requests are checked against.
  auto server = test_support::start_gcs_server(
      {"state"},
      {"--token", "ya29.meta", "--metadata-token", "ya29.meta", "--requests", requests.string()});
  env.set("GCE_METADATA_HOST", "127.0.0.1:" + std::to_string(server.port()));
  const GcsClient client(
      GcsClientSettings{"state", *parse_endpoint(server.url("http", ""), "http")},
      std::make_unique<GoogleTokenProvider>(GoogleCredentialSources::from_environment(),
                                            std::string(storage_scope),
                                            platform::time::system_clock()));
  const auto object = ObjectPath::from_text("locks/a.lock");
  ASSERT_TRUE(client.put(object, "{}", "application/json", PutMode::create_only));
  ASSERT_TRUE(client.head(object));
  auto stored = client.get(object);
  ASSERT_TRUE(stored) << stored.error().to_string();
  EXPECT_EQ(stored->body, "{}");

  std::vector<std::string> seen;
  std::ifstream log(requests);
  for (std::string line; std::getline(log, line);) {
    const auto request = nlohmann::json::parse(line);
    // A request with neither header is logged with "-", so one sent without credentials breaks the
    // comparison below instead of going unnoticed.
    std::string credentials = "-";
    for (const auto& header : request["headers"]) {
      if (header[0] == "Authorization" || header[0] == "Metadata-Flavor") {
        credentials = header[0].get<std::string>() + ": " + header[1].get<std::string>();
      }
    }
    seen.push_back(request["method"].get<std::string>() + " " + request["path"].get<std::string>() +
                   " " + credentials);
  }
  // Three client calls give four entries: one token fetch, then the requests of put, head and get.
  // A second token fetch would add an entry and fail the test. The head and the get differ only in
  // alt=media, and the slash in the object's name travels as %2F.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "GET /computeMetadata/v1/instance/service-accounts/default/token?scopes="
                      "https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fdevstorage.read_write "
                      "Metadata-Flavor: Google",
                      "POST /upload/storage/v1/b/state/o?uploadType=media&name=locks%2Fa.lock"
                      "&ifGenerationMatch=0 Authorization: Bearer ya29.meta",
                      "GET /storage/v1/b/state/o/locks%2Fa.lock Authorization: Bearer ya29.meta",
                      "GET /storage/v1/b/state/o/locks%2Fa.lock?alt=media "
                      "Authorization: Bearer ya29.meta",
                  }));
}

TEST(GoogleToken, NoSourceMeansNoCredentials) {
  TempDir dir;
  ScopedEnv env;
  clear_google_variables(env, dir);
  test_support::net::ChildServer closing("tcp_listener.py", {"--close"});
  // The lookup is sent to a local child server, because on a Google machine the real metadata
  // server could give a token.
  env.set("GCE_METADATA_HOST", "127.0.0.1:" + std::to_string(closing.port()));
  const GoogleTokenProvider tokens(GoogleCredentialSources::from_environment(),
                                   std::string(storage_scope), platform::time::system_clock());
  auto token = tokens.get();
  ASSERT_FALSE(token);
  // Only the start is compared; the parenthesis goes on with the detail of the failed metadata
  // request.
  EXPECT_TRUE(token.error().starts_with(
      "no Google credentials found: GOOGLE_APPLICATION_CREDENTIALS is not set, there is no "
      "application-default credentials file, and the metadata server gave no token ("))
      << token.error();
}

// A refused request names the request and the service's own message.
TEST(GcsClient, RefusedRequestNamesTheServicesMessage) {
  TempDir dir;
  ScopedEnv env;
  clear_google_variables(env, dir);
  auto server = test_support::start_gcs_server({"state"}, {"--token", "ya29.other"});
  const GcsClient client(
      GcsClientSettings{"state", *parse_endpoint(server.url("http", ""), "http")}, nullptr);
  auto put = client.put(ObjectPath::from_text("team/locks/a.lock"), "{}", "application/json",
                        PutMode::create_only);
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().to_string(),
            "GCS POST of 'team/locks/a.lock' in bucket 'state' failed with status 401 (Anonymous "
            "caller does not have storage access to the Google Cloud Storage bucket.)");
}

}  // namespace
}  // namespace vesk::runtime::storage::remote::gcs
