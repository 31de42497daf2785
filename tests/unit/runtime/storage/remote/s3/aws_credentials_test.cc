#include "runtime/storage/remote/s3/aws_credentials.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/frozen_clock.h"
#include "support/net/scratch.h"
#include "support/net/stand_in.h"
#include "support/temp_dir.h"

namespace vesk::runtime::storage::remote::s3 {
namespace {

using test_support::TempDir;
using test_support::net::ScopedEnv;

// Cleared at the start of each test, so that keys, a profile or a metadata setting from the
// machine running the tests cannot decide the outcome.
const char* const variables[] = {
    "AWS_ACCESS_KEY_ID",           "AWS_SECRET_ACCESS_KEY",
    "AWS_SESSION_TOKEN",           "AWS_PROFILE",
    "AWS_SHARED_CREDENTIALS_FILE", "AWS_CONFIG_FILE",
    "AWS_EC2_METADATA_DISABLED",   "AWS_EC2_METADATA_SERVICE_ENDPOINT"};

// Keys and errors both become one string, so a row needs a single expected value. An absent
// session token shows as "-": keys without one read "AKIDFILE filesecret -".
std::string describe(const std::expected<AwsCredentials, ClientError>& keys) {
  if (!keys) return keys.error().to_string();
  return keys->access_key_id + " " + keys->secret_access_key + " " +
         keys->session_token.value_or("-");
}

TEST(AwsCredentials, EnvironmentThenProfileFiles) {
  struct Row {
    const char* name;
    std::map<std::string, std::string> env;  // HOME is the row's own directory
    const char* credentials;                 // ~/.aws/credentials; nullptr: none
    const char* config;                      // ~/.aws/config; nullptr: none
    const char* expected;
  };
  // Holds more than the two keys on purpose: a comment line, "=" with and without spaces around
  // it, and a nested `s3` block whose indented line must not disturb the keys read before it.
  const char* const default_keys =
      "# comment\n[default]\naws_access_key_id = AKIDFILE\naws_secret_access_key=filesecret\n"
      "s3 =\n  addressing_style = path\n";
  // A source that is half filled or wrongly named is an error, not a reason to try the next one:
  // `environment_half_set` fails although the credentials file holds good keys, and
  // `named_profile_missing` does not fall back to the default profile.
  const Row rows[] = {
      {"environment_with_token",
       {{"AWS_ACCESS_KEY_ID", "AKIDENV"},
        {"AWS_SECRET_ACCESS_KEY", "envsecret"},
        {"AWS_SESSION_TOKEN", "envtoken"}},
       default_keys,
       nullptr,
       "AKIDENV envsecret envtoken"},
      {"environment_half_set",
       {{"AWS_ACCESS_KEY_ID", "AKIDENV"}},
       default_keys,
       nullptr,
       "AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY must be set together; only one is set"},
      {"default_profile_in_credentials_file", {}, default_keys, nullptr, "AKIDFILE filesecret -"},
      {"named_profile_in_config_file",
       {{"AWS_PROFILE", "ci"}},
       default_keys,
       "[profile ci]\naws_access_key_id=AKIDCI\naws_secret_access_key=cisecret\n"
       "aws_session_token=citoken\n",
       "AKIDCI cisecret citoken"},
      {"credentials_file_before_config_file",
       {},
       default_keys,
       "[default]\naws_access_key_id=AKIDCONFIG\naws_secret_access_key=configsecret\n",
       "AKIDFILE filesecret -"},
      {"files_named_by_variables",
       {{"AWS_SHARED_CREDENTIALS_FILE", "{dir}/elsewhere"}},
       "[default]\naws_access_key_id=AKIDHOME\naws_secret_access_key=homesecret\n",
       nullptr,
       "AKIDELSEWHERE elsewheresecret -"},
      {"named_profile_missing",
       {{"AWS_PROFILE", "prod"}},
       default_keys,
       nullptr,
       "no AWS credentials found: the profile 'prod' named by AWS_PROFILE holds no keys in the "
       "shared credentials or config file"},
      {"profile_with_one_key",
       {},
       "[default]\naws_access_key_id=AKIDFILE\n",
       nullptr,
       "the AWS profile 'default' holds only one of aws_access_key_id and aws_secret_access_key"},
      {"nothing_and_metadata_disabled",
       {{"AWS_EC2_METADATA_DISABLED", "TRUE"}},
       "[other]\naws_access_key_id=A\naws_secret_access_key=B\n",
       nullptr,
       "no AWS credentials found: AWS_ACCESS_KEY_ID is not set and the shared files hold no keys "
       "for the profile 'default', and instance metadata is disabled by "
       "AWS_EC2_METADATA_DISABLED"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir home;
    if (row.credentials != nullptr) home.write(".aws/credentials", row.credentials);
    if (row.config != nullptr) home.write(".aws/config", row.config);
    // Written for every row, though only `files_named_by_variables` points to it; in the other
    // rows its keys turning up would mean that a file nobody named was read.
    home.write("elsewhere",
               "[default]\naws_access_key_id = AKIDELSEWHERE\n"
               "aws_secret_access_key = elsewheresecret\n");
    ScopedEnv env;
    for (const char* name : variables) env.unset(name);
    env.set("HOME", home.path().string());
    // Copied, not referenced, because the rows are const and the placeholder is replaced in the
    // value.
    for (auto [name, value] : row.env) {
      if (auto at = value.find("{dir}"); at != std::string::npos) {
        // 5 is the length of "{dir}"; the directory is known only once the row's `home` exists.
        value.replace(at, 5, home.path().string());
      }
      env.set(name, value);
    }
    const AwsCredentialProvider provider(AwsCredentialSources::from_environment(),
                                         platform::time::system_clock());
    EXPECT_EQ(describe(provider.get()), row.expected);
  }
}

// The secret and the token are derived from the id, so a result that mixes two sets of keys cannot
// match: AKIDROLE1 goes only with AKIDROLE1-secret and AKIDROLE1-token.
std::string imds_keys(const std::string& id, const std::string& expiration) {
  return nlohmann::json{{"Code", "Success"},      {"Type", "AWS-HMAC"},
                        {"AccessKeyId", id},      {"SecretAccessKey", id + "-secret"},
                        {"Token", id + "-token"}, {"Expiration", expiration}}
      .dump();
}

// Replaces the whole routes file, also while the server is running, which is how a test changes
// the keys served next. The role list ends in a newline that the role's own path lacks, so the
// client has to strip it before asking for the keys.
void write_routes(const std::filesystem::path& file, const std::string& keys) {
  const nlohmann::json routes = {
      {"/latest/api/token", {{"body", "session-1"}}},
      {"/latest/meta-data/iam/security-credentials/", {{"body", "role-a\n"}}},
      {"/latest/meta-data/iam/security-credentials/role-a", {{"body", keys}}}};
  std::ofstream(file) << routes.dump();
}

// Keys of the machine's role come from the metadata service with a session token, are kept, and
// are fetched again five minutes before they expire.
TEST(AwsCredentials, InstanceMetadataKeysAreRenewedBeforeTheyExpire) {
  TempDir dir;
  const auto certificate = test_support::net::make_certificate(dir, "imds");
  const auto routes = dir.path() / "routes.json";
  const auto requests = dir.path() / "requests.jsonl";
  write_routes(routes, imds_keys("AKIDROLE1", "2024-01-01T01:00:00Z"));
  auto server = test_support::net::start_https_server(certificate, routes, requests);
  ScopedEnv env;
  env.clear_proxies();
  for (const char* name : variables) env.unset(name);
  env.set("HOME", dir.path().string());
  env.set("SSL_CERT_FILE", certificate.cert.string());
  env.set("AWS_EC2_METADATA_SERVICE_ENDPOINT", server.url("https", ""));
  // Midnight, one hour before the first keys expire.
  test_support::FrozenClock clock(
      platform::time::SysTime(std::chrono::sys_days(std::chrono::year(2024) / 1 / 1)));
  const AwsCredentialProvider provider(AwsCredentialSources::from_environment(), clock);

  EXPECT_EQ(describe(provider.get()), "AKIDROLE1 AKIDROLE1-secret AKIDROLE1-token");
  // New keys are on offer from here on, so seeing the old ones below proves that they were kept.
  write_routes(routes, imds_keys("AKIDROLE2", "2024-01-01T02:00:00Z"));
  // 00:54 leaves six minutes until 01:00, still outside the renewal margin.
  clock.advance(std::chrono::minutes(54));
  EXPECT_EQ(describe(provider.get()), "AKIDROLE1 AKIDROLE1-secret AKIDROLE1-token");
  // 00:55 leaves exactly five minutes, which already counts as due for renewal.
  clock.advance(std::chrono::minutes(1));
  EXPECT_EQ(describe(provider.get()), "AKIDROLE2 AKIDROLE2-secret AKIDROLE2-token");

  std::vector<std::string> seen;
  std::ifstream log(requests);
  for (std::string line; std::getline(log, line);) {
    const auto request = nlohmann::json::parse(line);
    std::string token = "-";
    for (const auto& header : request["headers"]) {
      if (header[0] == "X-aws-ec2-metadata-token") token = header[1];
    }
    seen.push_back(request["method"].get<std::string>() + " " + request["path"].get<std::string>() +
                   " " + token);
  }
  // The session token has to be obtained first, by a PUT that carries none; both reads after it
  // must present it.
  const std::vector<std::string> one_fetch = {
      "PUT /latest/api/token -",
      "GET /latest/meta-data/iam/security-credentials/ session-1",
      "GET /latest/meta-data/iam/security-credentials/role-a session-1",
  };
  // The renewal repeats all three steps, session token included, and the equality also shows that
  // the call at 00:54 sent nothing.
  std::vector<std::string> two_fetches = one_fetch;
  two_fetches.insert(two_fetches.end(), one_fetch.begin(), one_fetch.end());
  EXPECT_EQ(seen, two_fetches);
}

TEST(AwsCredentials, UnreachableMetadataServiceMeansNoCredentials) {
  TempDir dir;
  ScopedEnv env;
  env.clear_proxies();
  for (const char* name : variables) env.unset(name);
  env.set("HOME", dir.path().string());
  // A listener that closes every connection at once: the service gives nothing.
  test_support::net::ChildServer closing("tcp_listener.py", {"--close"});
  env.set("AWS_EC2_METADATA_SERVICE_ENDPOINT", closing.url("http", ""));
  const AwsCredentialProvider provider(AwsCredentialSources::from_environment(),
                                       platform::time::system_clock());
  const std::string message = describe(provider.get());
  // Only the start is compared: it names the step that failed, while the rest is the connection's
  // own error text.
  EXPECT_TRUE(message.starts_with(
      "no AWS credentials found: AWS_ACCESS_KEY_ID is not set and the shared files hold no keys "
      "for the profile 'default', and instance metadata gave none (session token: "))
      << message;
}

}  // namespace
}  // namespace vesk::runtime::storage::remote::s3
