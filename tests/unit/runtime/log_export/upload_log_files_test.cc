// Uploads of stage output files with the export of "sync_logs", against stand-ins of both object
// stores (S3 on moto_server, GCS on our fake).
#include "runtime/log_export/upload_log_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/log_export/export_all.h"
#include "runtime/log_export/watermark.h"
#include "support/bucket_stand_ins.h"
#include "support/fake_connection.h"
#include "support/net/scratch.h"
#include "support/temp_dir.h"

namespace vesk::runtime::log_export {
namespace {

namespace fs = std::filesystem;
using test_support::BucketStandIn;
using test_support::FakeConnection;
using Kind = BucketStandIn::Kind;

const config::ExportConfig export_config{.connection = "warehouse",
                                         .dataset = "logs",
                                         .format = config::ExportFormat::jsonl,
                                         .interval = config::default_export_interval(),
                                         .timeout = std::nullopt};
const ExportTable sync_logs(ExportTable::Id::sync_logs);

// An empty path becomes SQL NULL, which the export later writes as JSON null. Other paths go
// between the quotes unchanged, so they must not contain a single quote.
std::string path_text(const fs::path& path) {
  return path.empty() ? "NULL" : "'" + path.string() + "'";
}

class SyncLogUploads : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    env_.clear_proxies();
    env_.set("TMPDIR", tmp_.path().string());
    std::string reason;
    stand_in_ = BucketStandIn::start(GetParam(), dir_, reason);
    if (!stand_in_) {
      if (test_support::moto_required()) FAIL() << reason;
      GTEST_SKIP() << reason;
    }
    auto store = log::LogStore::open(state_.path() / "logs.db", state_.path() / "logs");
    ASSERT_TRUE(store);
    store_.emplace(std::move(*store));
  }

  void add_row(const std::string& execution_id, const fs::path& out, const fs::path& err) {
    // There is no column list, so the values must follow the table's column order, ending in
    // exit_code, the two paths and the date. The stage is fixed and is part of the key, so each
    // row needs its own execution_id.
    const std::string sql =
        "INSERT INTO sync_logs VALUES ('" + execution_id +
        "', 'run', 'orders', 'sync', '2024-03-05T10:00:00Z', '2024-03-05T10:00:01Z', 0, " +
        path_text(out) + ", " + path_text(err) + ", '2024-03-05');";
    ASSERT_TRUE(store_->database().execute_batch(sql.c_str()));
  }
  // The object path of a local file: the store's prefix, "logs", the path without its "/".
  static std::string object_of(const fs::path& file) {
    // "team" has to match the prefix given to RemoteObjectStore in the tests. For example,
    // /s/a.stdout becomes team/logs/s/a.stdout.
    return "team/logs/" + file.relative_path().string();
  }

  test_support::net::ScopedEnv env_;
  test_support::TempDir dir_;
  test_support::TempDir tmp_;
  test_support::TempDir state_;
  std::unique_ptr<BucketStandIn> stand_in_;
  std::optional<log::LogStore> store_;
};

TEST_P(SyncLogUploads, ExportedRowsPointAtTheUploadedCopiesOfFilesThatStillExist) {
  const fs::path out = state_.write("logs/orders/2024/03/05/run.stdout", "built 3 rows\n");
  const fs::path err = state_.path() / "logs/orders/2024/03/05/run.stderr";  // deleted since
  add_row("x1", out, err);
  add_row("x2", fs::path(), fs::path());
  storage::remote::RemoteObjectStore remote("team", stand_in_->client());

  auto uploads = upload_sync_log_files(*store_, remote, 0);
  ASSERT_TRUE(uploads) << uploads.error().to_string();
  // Neither the deleted stderr file nor the NULL paths of x2 add an entry or cause an error.
  EXPECT_EQ(*uploads, (UploadMap{{out.string(), object_of(out)}}));
  auto object = stand_in_->client()->get(storage::remote::ObjectPath::from_text(object_of(out)));
  ASSERT_TRUE(object) << object.error().to_string();
  EXPECT_EQ(object->body, "built 3 rows\n");

  FakeConnection connection;
  connection.answer_load_jsonl({});
  connection.answer_execute_sql({});
  // export_table is given the remote store and not the map from above, so it works out the uploads
  // itself. Both rows are counted, although x2 has no files.
  auto rows = export_table(*store_, export_config, connection, state_.path() / "watermarks",
                           sync_logs, &remote);
  ASSERT_TRUE(rows) << rows.error().to_string();
  EXPECT_EQ(*rows, 2);
  const std::string loaded = connection.loaded_files().at(0);
  // The members stand in alphabetical order, which lets one run of text cover both paths.
  // stderr_path keeps the local path because there is no uploaded copy to point at.
  EXPECT_NE(loaded.find("\"execution_id\":\"x1\",\"exit_code\":0,\"finished_at\":"
                        "\"2024-03-05T10:00:01Z\",\"stage\":\"run\",\"started_at\":"
                        "\"2024-03-05T10:00:00Z\",\"stderr_path\":\"" +
                        err.string() + "\",\"stdout_path\":\"" + object_of(out) + "\""),
            std::string::npos)
      << loaded;
  EXPECT_NE(loaded.find("\"stderr_path\":null,\"stdout_path\":null"), std::string::npos);
}

TEST_P(SyncLogUploads, RefusedUploadStopsTheTableBeforeAnythingIsLoaded) {
  const fs::path out = state_.write("logs/orders/run.stdout", "x");
  const fs::path err = state_.write("logs/orders/run.stderr", "y");
  add_row("x1", out, err);
  storage::remote::RemoteObjectStore remote("team", stand_in_->client("absent"));
  // No answers are set up, because the failed upload has to end the export before the connection
  // is used.
  FakeConnection connection;
  auto rows = export_table(*store_, export_config, connection, state_.path() / "watermarks",
                           sync_logs, &remote);
  ASSERT_FALSE(rows);
  EXPECT_TRUE(rows.error().to_string().starts_with("I/O error: I/O error: upload failed: "))
      << rows.error().to_string();
  EXPECT_TRUE(connection.calls().empty());
  // Without this file read_watermark returns 0, so the next export starts with the same row again.
  EXPECT_FALSE(fs::exists(state_.path() / "watermarks" / "sync_logs.json"));
  EXPECT_TRUE(fs::is_empty(tmp_.path()));
}

INSTANTIATE_TEST_SUITE_P(Stores, SyncLogUploads, ::testing::Values(Kind::s3, Kind::gcs),
                         [](const auto& info) { return test_support::kind_name(info.param); });

TEST(PathRewrite, ReplacesOnlyPathsThatWereUploaded) {
  // asset_name holds the very text of the uploaded path and still stays as it is: the column
  // decides as well as the value. A path that is not in the map passes through unchanged.
  const log::RowTransform rewrite =
      build_path_rewrite_transform({{"/s/a.stdout", "team/logs/s/a.stdout"}});
  nlohmann::json row = {{"stdout_path", "/s/a.stdout"},
                        {"stderr_path", "/s/a.stderr"},
                        {"asset_name", "/s/a.stdout"}};
  rewrite(row);
  EXPECT_EQ(row, (nlohmann::json{{"stdout_path", "team/logs/s/a.stdout"},
                                 {"stderr_path", "/s/a.stderr"},
                                 {"asset_name", "/s/a.stdout"}}));
}

}  // namespace
}  // namespace vesk::runtime::log_export
