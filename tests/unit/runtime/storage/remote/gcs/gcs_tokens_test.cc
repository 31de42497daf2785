#include "runtime/storage/remote/gcs/gcs_tokens.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/storage/remote/create_remote_store.h"
#include "runtime/storage/remote/gcs/gcs_client.h"
#include "support/bucket_stand_ins.h"
#include "support/google_key.h"
#include "support/net/https_stand_in.h"
#include "support/net/scratch.h"
#include "support/temp_dir.h"

namespace vesk::runtime::storage::remote::gcs {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::net::ChildServer;
using test_support::net::decode_base64;
using test_support::net::header_of;
using test_support::net::HttpsStandIn;
using test_support::net::ScopedEnv;

constexpr const char* user_file =
    R"({"type": "authorized_user", "client_id": "id 1", "client_secret": "s&2",
        "refresh_token": "r/3"})";
constexpr const char* user_form =
    "client_id=id+1&client_secret=s%262&refresh_token=r%2F3&grant_type=refresh_token";
// Another user's file, where a file that must not be read stands.
constexpr const char* other_user_file =
    R"({"type": "authorized_user", "client_id": "other", "client_secret": "x",
        "refresh_token": "y"})";
constexpr const char* jwt_grant =
    "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=";

// The claims of the assertion in a service account's token request form.
nlohmann::json assertion_claims(const std::string& form) {
  if (!form.starts_with(jwt_grant)) return nullptr;
  const std::string jwt = form.substr(std::string_view(jwt_grant).size());
  const std::size_t first = jwt.find('.');
  const std::size_t second = jwt.rfind('.');
  if (first == std::string::npos || first == second) return nullptr;
  return nlohmann::json::parse(decode_base64(jwt.substr(first + 1, second - first - 1)), nullptr,
                               false);
}

// The JSON API's answer to an insert of the object `name` into the bucket "state".
std::string object_resource(const std::string& name) {
  return nlohmann::json{
      {"kind", "storage#object"}, {"name", name}, {"bucket", "state"}, {"generation", "1001"}}
      .dump();
}

void clear_google_variables(ScopedEnv& env, const TempDir& home) {
  env.clear_proxies();
  env.unset("GOOGLE_APPLICATION_CREDENTIALS");
  env.unset("CLOUDSDK_CONFIG");
  env.unset("STORAGE_EMULATOR_HOST");
  env.set("HOME", home.path().string());
}

// Off an emulator every request carries a bearer token of the storage scope; the token comes
// from the metadata server once and serves the requests that follow.
TEST(GcsTokens, MetadataServerTokenAuthorisesEveryRequest) {
  TempDir dir;
  ScopedEnv env;
  clear_google_variables(env, dir);
  const auto requests = dir.path() / "requests.jsonl";
  auto server = test_support::start_gcs_server(
      {"state"},
      {"--token", "ya29.meta", "--metadata-token", "ya29.meta", "--requests", requests.string()});
  env.set("GCE_METADATA_HOST", "127.0.0.1:" + std::to_string(server.port()));
  const GcsClient client(
      GcsClientSettings{"state", *parse_endpoint(server.url("http", ""), "http")},
      std::make_unique<GcsTokens>(GoogleCredentialSources::from_environment(),
                                  std::string(storage_scope), platform::time::system_clock()));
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
    std::string credentials = "-";
    for (const auto& header : request["headers"]) {
      if (header[0] == "Authorization" || header[0] == "Metadata-Flavor") {
        credentials = header[0].get<std::string>() + ": " + header[1].get<std::string>();
      }
    }
    seen.push_back(request["method"].get<std::string>() + " " + request["path"].get<std::string>() +
                   " " + credentials);
  }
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

// Off an emulator the store speaks to Google's hosts (here the HTTPS stand-in behind the proxy)
// with the token of a credentials file: the one GOOGLE_APPLICATION_CREDENTIALS names, else the
// application-default file in CLOUDSDK_CONFIG or the home directory. The token is asked for once,
// for the storage scope, and every storage request carries it while it lasts; a token whose
// answer gives no lifetime is asked for anew before each request.
TEST(GcsTokens, CredentialsFileTokenAuthorisesEveryRequest) {
  enum class Where : std::uint8_t { variable, cloudsdk_config, home };
  constexpr const char* lasting = R"({"access_token": "ya29.file", "expires_in": 3599})";
  struct Row {
    const char* name;
    Where where;
    bool key;  // a service-account key, else an authorised user's file
    const char* token_answer;
    std::size_t token_requests;
  };
  const Row rows[] = {
      {"key_named_by_the_variable", Where::variable, true, lasting, 1},
      {"user_named_by_the_variable", Where::variable, false, lasting, 1},
      {"key_in_the_cloudsdk_config_directory", Where::cloudsdk_config, true, lasting, 1},
      {"user_in_the_home_directory", Where::home, false, lasting, 1},
      {"lifetime_not_given", Where::variable, false, R"({"access_token": "ya29.file"})", 4},
  };
  // Asked only if the files were passed over; it then gives no token.
  const ChildServer metadata("tcp_listener.py", {"--close"});
  const std::string lock_put =
      "/upload/storage/v1/b/state/o?uploadType=media&name=team%2Flocks%2F"
      "orders.lock&ifGenerationMatch=0";
  const std::string readiness =
      "/upload/storage/v1/b/state/o?uploadType=media&name=team%2Freadiness%2Forders.json";
  const std::string suspended = "/storage/v1/b/state/o/team%2Fsuspended%2Forders.json";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const HttpsStandIn stand_in({"oauth2.googleapis.com", "storage.googleapis.com"});
    ScopedEnv env;
    for (const char* name :
         {"GOOGLE_APPLICATION_CREDENTIALS", "CLOUDSDK_CONFIG", "STORAGE_EMULATOR_HOST"}) {
      env.unset(name);
    }
    env.set("GCE_METADATA_HOST", "127.0.0.1:" + std::to_string(metadata.port()));
    const fs::path home = stand_in.dir().path() / "home";
    env.set("HOME", home.string());
    const std::string file = row.key ? test_support::service_account_key_json(
                                           "https://oauth2.googleapis.com/token", true)
                                     : user_file;
    const std::string adc = "application_default_credentials.json";
    const std::string home_adc = ".config/gcloud/" + adc;
    switch (row.where) {
      case Where::variable:
        env.set("GOOGLE_APPLICATION_CREDENTIALS",
                stand_in.dir().write("credentials.json", file).string());
        stand_in.dir().write("home/" + home_adc, other_user_file);
        break;
      case Where::cloudsdk_config:
        env.set("CLOUDSDK_CONFIG",
                stand_in.dir().write("gcloud/" + adc, file).parent_path().string());
        stand_in.dir().write("home/" + home_adc, other_user_file);
        break;
      case Where::home:
        stand_in.dir().write("home/" + home_adc, file);
        break;
    }
    stand_in.answer({{"/token", {200, row.token_answer}},
                     {lock_put, {200, object_resource("team/locks/orders.lock")}},
                     {readiness, {200, object_resource("team/readiness/orders.json")}},
                     {"/storage/v1/b/state", {200, R"({"name": "state"})"}}});

    auto store = create_remote_store(config::BackendConfig{"gcs", "team", "state", std::nullopt},
                                     platform::time::system_clock());
    ASSERT_TRUE(store) << store.error().to_string();
    EXPECT_EQ(store->acquire("orders", lock::LockTtl(60), "me"), true);
    EXPECT_TRUE(store->write_all({{"orders", true}}));
    EXPECT_EQ(store->exists("orders"), false);

    std::vector<std::string> storage;
    std::size_t token_requests = 0;
    for (const auto& request : stand_in.take_requests()) {
      const std::string host = header_of(request, "Host");
      if (host == "storage.googleapis.com") {
        storage.push_back(request["method"].get<std::string>() + " " +
                          request["path"].get<std::string>() + " " +
                          header_of(request, "Authorization"));
        continue;
      }
      ++token_requests;
      EXPECT_EQ(host, "oauth2.googleapis.com");
      EXPECT_EQ(request["method"].get<std::string>() + " " + request["path"].get<std::string>(),
                "POST /token");
      EXPECT_EQ(header_of(request, "Content-Type"), "application/x-www-form-urlencoded");
      const std::string form = request["body"];
      if (!row.key) {
        EXPECT_EQ(form, user_form);
        continue;
      }
      const nlohmann::json claims = assertion_claims(form);
      ASSERT_TRUE(claims.is_object()) << form;
      EXPECT_EQ(claims["iss"], "robot@p.iam.example");
      EXPECT_EQ(claims["scope"], storage_scope);
      EXPECT_EQ(claims["aud"], "https://oauth2.googleapis.com/token");
    }
    EXPECT_EQ(token_requests, row.token_requests);
    EXPECT_EQ(storage, (std::vector<std::string>{
                           "POST " + lock_put + " Bearer ya29.file",
                           "POST " + readiness + " Bearer ya29.file",
                           "GET " + suspended + " Bearer ya29.file",
                           "GET /storage/v1/b/state Bearer ya29.file",
                       }));
    // One connection to each host, kept for the requests that follow.
    EXPECT_EQ(stand_in.take_proxy_log(),
              "CONNECT oauth2.googleapis.com:443\nCONNECT storage.googleapis.com:443\n");
  }
}

// A token is kept under the credentials it came from, not the scope alone: the file is read at
// every request, so a rewritten file gets a token of its own at once, and the first credentials,
// written back, find theirs still kept.
TEST(GcsTokens, TokensAreKeptPerCredentials) {
  const HttpsStandIn stand_in({"oauth2.googleapis.com"});
  stand_in.answer_in_turn({{"/token",
                            {{200, R"({"access_token": "ya29.first", "expires_in": 3599})"},
                             {200, R"({"access_token": "ya29.second", "expires_in": 3599})"},
                             {200, R"({"access_token": "ya29.third", "expires_in": 3599})"}}}});
  ScopedEnv env;
  env.unset("CLOUDSDK_CONFIG");
  const fs::path file = stand_in.dir().write("credentials.json", user_file);
  env.set("GOOGLE_APPLICATION_CREDENTIALS", file.string());
  const GcsTokens tokens(GoogleCredentialSources::from_environment(), std::string(storage_scope),
                         platform::time::system_clock());
  const auto token = [&] {
    auto got = tokens.get(RequestDeadline{});
    return got ? *got : got.error().to_string();
  };
  EXPECT_EQ(token(), "ya29.first");
  EXPECT_EQ(token(), "ya29.first");
  stand_in.dir().write("credentials.json", other_user_file);
  EXPECT_EQ(token(), "ya29.second");
  stand_in.dir().write("credentials.json", user_file);
  EXPECT_EQ(token(), "ya29.first");
  std::vector<std::string> forms;
  for (const auto& request : stand_in.take_requests()) forms.push_back(request["body"]);
  EXPECT_EQ(forms, (std::vector<std::string>{
                       user_form,
                       "client_id=other&client_secret=x&refresh_token=y&grant_type=refresh_token",
                   }));
}

// A credentials file that gives no token fails the request with a message naming the file's
// source and the cause, and never a secret of the file or of the token endpoint's answer.
TEST(GcsTokens, CredentialsFileFailuresNameTheSource) {
  const HttpsStandIn stand_in({"oauth2.googleapis.com"});
  stand_in.answer({{"/token", {400, R"({"error": "invalid_grant", "refresh_token": "r/3"})"}}});
  const fs::path home = stand_in.dir().path() / "home";
  const fs::path missing = stand_in.dir().path() / "missing.json";
  const fs::path external = stand_in.dir().write(
      "external.json", R"({"type": "external_account", "audience": "secret-audience"})");
  const fs::path bad_key =
      stand_in.dir().write("bad-key.json", R"({"type": "service_account", "client_email": "e",
                          "private_key": "secret-key-text", "token_uri": "https://x/token"})");
  struct Row {
    const char* name;
    std::optional<fs::path> variable;
    const char* home_file;  // the application-default file, if any
    const char* error;
  };
  const Row rows[] = {
      {"variable_names_a_missing_file", missing, user_file,
       "the credentials file named by GOOGLE_APPLICATION_CREDENTIALS: authentication failed: "
       "cannot read ADC file: No such file or directory (os error 2)"},
      {"file_of_another_type", external, nullptr,
       "the credentials file named by GOOGLE_APPLICATION_CREDENTIALS: authentication failed: "
       "cannot parse ADC file: unknown variant `external_account`, expected `authorized_user` or "
       "`service_account` at line 1 column 10"},
      {"key_that_is_no_key", bad_key, nullptr,
       "the credentials file named by GOOGLE_APPLICATION_CREDENTIALS: authentication failed: "
       "invalid private key: "},
      {"grant_refused", std::nullopt, user_file,
       "the application-default credentials file: http error: http status: 400"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedEnv env;
    env.unset("CLOUDSDK_CONFIG");
    env.set("HOME", home.string());
    fs::remove_all(home);
    if (row.home_file != nullptr) {
      stand_in.dir().write("home/.config/gcloud/application_default_credentials.json",
                           row.home_file);
    }
    if (row.variable) {
      env.set("GOOGLE_APPLICATION_CREDENTIALS", row.variable->string());
    } else {
      env.unset("GOOGLE_APPLICATION_CREDENTIALS");
    }
    const GcsTokens tokens(GoogleCredentialSources::from_environment(), std::string(storage_scope),
                           platform::time::system_clock());
    auto token = tokens.get(RequestDeadline{});
    ASSERT_FALSE(token);
    EXPECT_TRUE(token.error().to_string().starts_with(row.error)) << token.error().to_string();
    for (const char* secret : {"r/3", "r%2F3", "s&2", "secret-"}) {
      EXPECT_EQ(token.error().to_string().find(secret), std::string::npos)
          << token.error().to_string();
    }
  }
}

// A token endpoint or metadata server that answers with an empty token grants nothing: the
// token request fails, no storage request goes out with a bare "Bearer ", and nothing is kept, so
// the next request asks again.
TEST(GcsTokens, AnEmptyTokenIsAFailedTokenRequest) {
  const std::string from_file =
      "the credentials file named by GOOGLE_APPLICATION_CREDENTIALS: http error: the token "
      "endpoint's answer holds no access_token";
  const std::string from_metadata =
      "no Google credentials found: GOOGLE_APPLICATION_CREDENTIALS is not set, there is no "
      "application-default credentials file, and the metadata server gave no token (the answer "
      "holds no access_token)";
  struct Row {
    const char* name;
    bool file;  // from a credentials file's token endpoint, else from the metadata server
    const char* token;
    const std::string& error;
  };
  const Row rows[] = {
      {"endpoint_empty", true, "", from_file},
      {"endpoint_white_space", true, " \t", from_file},
      {"metadata_empty", false, "", from_metadata},
      {"metadata_white_space", false, "  ", from_metadata},
  };
  const auto object = ObjectPath::from_text("locks/a.lock");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    ScopedEnv env;
    clear_google_variables(env, dir);
    std::optional<HttpsStandIn> google;
    std::optional<ChildServer> fake;
    std::unique_ptr<GcsClient> client;
    const auto tokens = [] {
      return std::make_unique<GcsTokens>(GoogleCredentialSources::from_environment(),
                                         std::string(storage_scope),
                                         platform::time::system_clock());
    };
    const auto requests = dir.path() / "requests.jsonl";
    if (row.file) {
      google.emplace(std::vector<std::string>{"oauth2.googleapis.com", "storage.googleapis.com"});
      google->answer(
          {{"/token",
            {200, nlohmann::json{{"access_token", row.token}, {"expires_in", 3599}}.dump()}}});
      env.set("GOOGLE_APPLICATION_CREDENTIALS", dir.write("credentials.json", user_file).string());
      client = std::make_unique<GcsClient>(
          GcsClientSettings{"state", *parse_endpoint("storage.googleapis.com", "https")}, tokens());
    } else {
      fake.emplace("gcs_server.py",
                   std::vector<std::string>{"--bucket", "state", "--metadata-token", row.token,
                                            "--requests", requests.string()});
      env.set("GCE_METADATA_HOST", "127.0.0.1:" + std::to_string(fake->port()));
      client = std::make_unique<GcsClient>(
          GcsClientSettings{"state", *parse_endpoint(fake->url("http", ""), "http")}, tokens());
    }
    std::vector<std::string> seen;  // "METHOD path Authorization" of every request made
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto put = client->put(object, "{}", "application/json", PutMode::create_only);
      EXPECT_EQ(put ? "ok" : put.error().to_string(), row.error);
    }
    std::vector<nlohmann::json> made;
    if (google) {
      made = google->take_requests();
    } else {
      std::ifstream log(requests);
      for (std::string line; std::getline(log, line);) made.push_back(nlohmann::json::parse(line));
    }
    for (const auto& request : made) {
      const std::string path = request["path"];
      seen.push_back(request["method"].get<std::string>() + " " + path.substr(0, path.find('?')) +
                     " " + header_of(request, "Authorization"));
    }
    const std::string token_request =
        row.file ? "POST /token "
                 : "GET /computeMetadata/v1/instance/service-accounts/default/token ";
    EXPECT_EQ(seen, std::vector<std::string>(2, token_request));
  }
}

TEST(GcsTokens, NoSourceMeansNoCredentials) {
  TempDir dir;
  ScopedEnv env;
  clear_google_variables(env, dir);
  test_support::net::ChildServer closing("tcp_listener.py", {"--close"});
  env.set("GCE_METADATA_HOST", "127.0.0.1:" + std::to_string(closing.port()));
  const GcsTokens tokens(GoogleCredentialSources::from_environment(), std::string(storage_scope),
                         platform::time::system_clock());
  auto token = tokens.get(RequestDeadline{});
  ASSERT_FALSE(token);
  EXPECT_TRUE(token.error().to_string().starts_with(
      "no Google credentials found: GOOGLE_APPLICATION_CREDENTIALS is not set, there is no "
      "application-default credentials file, and the metadata server gave no token ("))
      << token.error().to_string();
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
