#include "runtime/storage/remote/create_remote_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "support/bucket_stand_ins.h"
#include "support/net/scratch.h"
#include "support/temp_dir.h"

namespace vesk::runtime::storage::remote {
namespace {

using test_support::TempDir;
using test_support::net::ScopedEnv;

const char* const variables[] = {"AWS_ENDPOINT_URL", "AWS_ENDPOINT_URL_S3",
                                 "STORAGE_EMULATOR_HOST"};

config::BackendConfig backend(const char* type, std::optional<std::string> bucket,
                              std::optional<std::string> region = std::nullopt,
                              std::optional<std::string> prefix = std::nullopt) {
  return config::BackendConfig{type, std::move(prefix), std::move(bucket), std::move(region)};
}

TEST(CreateRemoteStore, ChecksSettingsWithoutARequest) {
  struct Row {
    const char* name;
    config::BackendConfig backend;
    std::map<std::string, std::string> env;
    const char* expected;  // the store's debug text, or the error
  };
  const Row rows[] = {
      {"s3",
       backend("s3", "state", "eu-west-1", "team"),
       {},
       "RemoteObjectStore { prefix: \"team\" }"},
      {"gcs_without_emulator", backend("gcs", "state"), {}, "RemoteObjectStore { prefix: none }"},
      {"gcs_without_bucket",
       backend("gcs", std::nullopt),
       {},
       "I/O error: backend.bucket is required for remote backends"},
      {"s3_without_region",
       backend("s3", "state"),
       {},
       "I/O error: backend.region is required for s3 backend"},
      {"unknown_type", backend("azure", "state"), {}, "unknown backend type: azure"},
      {"region_that_is_no_host_label",
       backend("s3", "state", "eu-west-1.evil.example/x"),
       {},
       "I/O error: backend.region is not a region name (letters, digits and '-'): "
       "eu-west-1.evil.example/x"},
      {"s3_endpoint_of_another_scheme",
       backend("s3", "state", "eu-west-1"),
       {{"AWS_ENDPOINT_URL", "ftp://minio:9000"}},
       "I/O error: AWS_ENDPOINT_URL is not usable: the scheme is neither http nor https"},
      {"s3_endpoint_with_a_password",
       backend("s3", "state", "eu-west-1"),
       {{"AWS_ENDPOINT_URL_S3", "http://user:hunter2@minio:9000"}},
       "I/O error: AWS_ENDPOINT_URL_S3 is not usable: an endpoint takes no user information"},
      {"emulator_without_host",
       backend("gcs", "state"),
       {{"STORAGE_EMULATOR_HOST", "http://"}},
       "I/O error: STORAGE_EMULATOR_HOST is not usable: the host is empty"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedEnv env;
    for (const char* name : variables) env.unset(name);
    for (const auto& [name, value] : row.env) env.set(name, value);
    auto store = create_remote_store(row.backend);
    EXPECT_EQ(store ? store->debug_text() : store.error().to_string(), row.expected);
  }
}

// The S3 client takes its endpoint and keys from the environment, AWS_ENDPOINT_URL_S3 before
// AWS_ENDPOINT_URL, and the region from the project.
TEST(CreateRemoteStore, S3FromTheEnvironment) {
  TempDir dir;
  ScopedEnv env;
  env.clear_proxies();
  auto moto = test_support::MotoServer::start(dir);
  if (!moto) {
    if (test_support::moto_required()) FAIL() << "moto_server is not on PATH";
    GTEST_SKIP() << "moto_server is not on PATH";
  }
  moto->create_bucket("state");
  env.set("HOME", dir.path().string());
  env.set("AWS_ENDPOINT_URL", "http://127.0.0.1:1");
  env.set("AWS_ENDPOINT_URL_S3", moto->endpoint());
  env.set("AWS_ACCESS_KEY_ID", "AKIDTEST");
  env.set("AWS_SECRET_ACCESS_KEY", "secret");
  env.unset("AWS_SESSION_TOKEN");
  env.unset("AWS_PROFILE");
  auto store = create_remote_store(backend("s3", "state", "eu-central-1", "/team/"));
  ASSERT_TRUE(store) << store.error().to_string();
  ASSERT_EQ(store->acquire("orders", lock::LockTtl(60), "me"), true);
  EXPECT_EQ(store->acquire("orders", lock::LockTtl(60), "other"), false);
  ASSERT_TRUE(store->release("orders", "me"));
  EXPECT_EQ(store->acquire("orders", lock::LockTtl(60), "other"), true);
}

// With an emulator no credentials are looked for: neither the credentials file that the
// environment names nor the metadata server is asked, and no request carries a token.
TEST(CreateRemoteStore, GcsEmulatorTakesNoCredentials) {
  TempDir dir;
  ScopedEnv env;
  env.clear_proxies();
  const auto requests = dir.path() / "requests.jsonl";
  auto server = test_support::start_gcs_server(
      {"state"}, {"--metadata-token", "ya29.meta", "--requests", requests.string()});
  env.set("STORAGE_EMULATOR_HOST", "127.0.0.1:" + std::to_string(server.port()));
  env.set("GOOGLE_APPLICATION_CREDENTIALS", (dir.path() / "absent.json").string());
  env.set("GCE_METADATA_HOST", "127.0.0.1:" + std::to_string(server.port()));
  auto store = create_remote_store(backend("gcs", "state", std::nullopt, "team"));
  ASSERT_TRUE(store) << store.error().to_string();
  ASSERT_EQ(store->acquire("orders", lock::LockTtl(60), "me"), true);
  ASSERT_TRUE(store->write_all({{"orders", true}}));
  EXPECT_EQ(store->read_all(), (ReadinessMap{{"orders", true}}));
  std::ifstream log(requests);
  int count = 0;
  for (std::string line; std::getline(log, line); ++count) {
    EXPECT_EQ(line.find("computeMetadata"), std::string::npos) << line;
    EXPECT_EQ(line.find("Authorization"), std::string::npos) << line;
  }
  EXPECT_EQ(count, 4);  // create, put, list, get
}

}  // namespace
}  // namespace vesk::runtime::storage::remote
