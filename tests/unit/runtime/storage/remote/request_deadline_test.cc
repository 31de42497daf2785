// The deadline and the stop of an object-store client's requests, held by both clients against a
// host that takes the connection and never answers.
#include "runtime/storage/remote/request_deadline.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/time/monotonic_clock.h"
#include "runtime/storage/remote/gcs/gcs_client.h"
#include "runtime/storage/remote/http_settings.h"
#include "runtime/storage/remote/s3/s3_client.h"
#include "support/google_key.h"
#include "support/net/scratch.h"
#include "support/net/stand_in.h"
#include "support/proc_table.h"
#include "support/temp_dir.h"

namespace vesk::runtime::storage::remote {
namespace {

using namespace std::chrono_literals;
using platform::time::MonoTime;

MonoTime now() { return platform::time::monotonic_clock().now(); }

// Keys of no account, so that an S3 request is signed without asking the metadata service.
s3::AwsCredentialSources fixed_keys() {
  s3::AwsCredentialSources keys;
  keys.access_key_id = "AKIDEXAMPLE";
  keys.secret_access_key = "not-a-real-secret";
  keys.metadata_disabled = true;
  return keys;
}

TEST(RequestDeadline, OnlyALaterDeadlineReplacesTheOneSet) {
  const RequestDeadline deadline;
  EXPECT_EQ(deadline.at(), std::nullopt);
  EXPECT_FALSE(deadline.passed());
  const MonoTime first = now() + 1h;
  deadline.extend_to(first);
  deadline.extend_to(first - 2h);  // earlier: the first one holds
  EXPECT_EQ(deadline.at(), first);
  EXPECT_FALSE(deadline.passed());
  deadline.extend_to(first + 1h);
  EXPECT_EQ(deadline.at(), first + 1h);

  const RequestDeadline past;
  past.extend_to(now() - 1s);
  EXPECT_TRUE(past.passed());
  EXPECT_FALSE(past.client_for(platform::http::Client()));
}

TEST(RequestDeadline, CutsARequestUnderWayAndSendsNoneAfterIt) {
  test_support::net::ScopedEnv env;
  env.clear_proxies();
  const test_support::net::ChildServer silent("tcp_listener.py", {});
  const Endpoint endpoint{"http", "127.0.0.1:" + std::to_string(silent.port()), ""};
  const s3::AwsCredentialSources keys = fixed_keys();
  struct Row {
    const char* name;
    std::shared_ptr<const ObjectClient> client;
    const char* request;
  };
  const Row rows[] = {
      {"s3",
       std::make_shared<s3::S3Client>(s3::S3ClientSettings{"state", "eu-west-1", endpoint}, keys),
       "S3 GET of 'team/locks/a.lock' in bucket 'state'"},
      {"gcs", std::make_shared<gcs::GcsClient>(gcs::GcsClientSettings{"state", endpoint}, nullptr),
       "GCS GET of 'team/locks/a.lock' in bucket 'state'"},
  };
  const ObjectPath lock = ObjectPath::from_text("team/locks/a.lock");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const MonoTime started = now();
    row.client->end_requests_by(started + 1s);
    auto cut = row.client->get(lock);
    const auto took = now() - started;
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().unanswered()) << cut.error().to_string();
    // Cut at the deadline, long before the stall limit would have ended it.
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, object_store_stall_limit);

    auto late = row.client->get(lock);
    ASSERT_FALSE(late);
    EXPECT_FALSE(late.error().unanswered());
    EXPECT_EQ(late.error().to_string(),
              std::string(row.request) +
                  " not sent: the time allowed for the bucket's requests has run out");
  }
}

// Whether a connection to 127.0.0.1:`port` stands established, as the kernel's table of TCP
// sockets shows it.
bool connected_to(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state == "01" && remote.ends_with(fmt::format(":{:04X}", port))) return true;
  }
  return false;
}

// The stop of a client's settings: the request under way ends within about a second, as one that
// may have been carried out, and none is sent after it.
TEST(ClientStop, EndsARequestUnderWayAndSendsNoneAfterIt) {
  test_support::net::ScopedEnv env;
  env.clear_proxies();
  const s3::AwsCredentialSources keys = fixed_keys();
  struct Row {
    const char* name;
    const char* request;
  };
  const Row rows[] = {
      {"s3", "S3 PUT of 'team/logs/run.stdout' in bucket 'state'"},
      {"gcs", "GCS POST of 'team/logs/run.stdout' in bucket 'state'"},
  };
  const ObjectPath file = ObjectPath::from_text("team/logs/run.stdout");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Takes the connection and never answers.
    const test_support::net::ChildServer silent("tcp_listener.py", {});
    const Endpoint endpoint{"http", "127.0.0.1:" + std::to_string(silent.port()), ""};
    std::stop_source stop;
    std::shared_ptr<const ObjectClient> client;
    if (std::string_view(row.name) == "s3") {
      client = std::make_shared<s3::S3Client>(s3::S3ClientSettings{.bucket = "state",
                                                                   .region = "eu-west-1",
                                                                   .endpoint = endpoint,
                                                                   .stop = stop.get_token()},
                                              keys);
    } else {
      client = std::make_shared<gcs::GcsClient>(
          gcs::GcsClientSettings{.bucket = "state", .endpoint = endpoint, .stop = stop.get_token()},
          nullptr);
    }
    // Stopped once the request is under way.
    std::jthread stopper([&] {
      test_support::eventually([&] { return connected_to(silent.port()); });
      stop.request_stop();
    });
    auto cut = client->put(file, "built\n", "text/plain", PutMode::replace);
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().unanswered()) << cut.error().to_string();
    EXPECT_EQ(cut.error().to_string(), std::string(row.request) + " failed: request stopped");

    auto late = client->put(file, "built\n", "text/plain", PutMode::replace);
    ASSERT_FALSE(late);
    EXPECT_FALSE(late.error().unanswered());
    EXPECT_EQ(late.error().to_string(),
              std::string(row.request) + " not sent: its client was stopped");
  }
}

// A service account's key whose token endpoint, as the storage host, takes the connection and
// never answers.
struct SilentTokenEndpoint {
  SilentTokenEndpoint() { env.clear_proxies(); }

  Endpoint storage() const { return Endpoint{"http", address, ""}; }
  std::unique_ptr<gcs::GcsTokens> tokens() const {
    gcs::GoogleCredentialSources sources;
    sources.credentials_file = dir.write(
        "key.json", test_support::service_account_key_json("http://" + address + "/token", true));
    return std::make_unique<gcs::GcsTokens>(std::move(sources), "scope",
                                            platform::time::system_clock());
  }

  test_support::net::ScopedEnv env;
  const test_support::net::ChildServer silent{"tcp_listener.py", {}};
  const test_support::TempDir dir;
  const std::string address = "127.0.0.1:" + std::to_string(silent.port());
};

// The token a GCS request waits for is fetched under the client's stop too: a token endpoint that
// never answers holds the request only until the stop, not for the token request's own limit.
TEST(ClientStop, EndsTheTokenFetchARequestWaitsFor) {
  SilentTokenEndpoint endpoint;
  std::stop_source stop;
  const gcs::GcsClient client(
      gcs::GcsClientSettings{
          .bucket = "state", .endpoint = endpoint.storage(), .stop = stop.get_token()},
      endpoint.tokens());
  std::jthread stopper([&] {
    test_support::eventually([&] { return connected_to(endpoint.silent.port()); });
    stop.request_stop();
  });
  const ObjectPath lock = ObjectPath::from_text("team/locks/a.lock");
  const MonoTime started = now();
  auto cut = client.get(lock);
  const auto took = now() - started;
  ASSERT_FALSE(cut);
  const std::string text = cut.error().to_string();
  EXPECT_TRUE(text.starts_with("the credentials file named by GOOGLE_APPLICATION_CREDENTIALS: "))
      << text;
  EXPECT_NE(text.find("request stopped"), std::string::npos) << text;
  EXPECT_LT(took, object_store_stall_limit);

  auto late = client.get(lock);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().to_string(),
            "GCS GET of 'team/locks/a.lock' in bucket 'state' not sent: its client was stopped");
}

// A token the GCS client must fetch first is one of its requests too: a token endpoint that never
// answers holds the request no later than the deadline.
TEST(RequestDeadline, BoundsTheTokenFetchBeforeARequest) {
  SilentTokenEndpoint endpoint;
  const gcs::GcsClient client(
      gcs::GcsClientSettings{.bucket = "state", .endpoint = endpoint.storage()}, endpoint.tokens());
  const ObjectPath lock = ObjectPath::from_text("team/locks/a.lock");
  const MonoTime started = now();
  client.end_requests_by(started + 1s);
  auto cut = client.get(lock);
  const auto took = now() - started;
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().to_string().starts_with(
      "the credentials file named by GOOGLE_APPLICATION_CREDENTIALS: "))
      << cut.error().to_string();
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, object_store_stall_limit);

  auto late = client.get(lock);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().to_string(),
            "GCS GET of 'team/locks/a.lock' in bucket 'state' not sent: the time allowed for the "
            "bucket's requests has run out");
}

}  // namespace
}  // namespace vesk::runtime::storage::remote
