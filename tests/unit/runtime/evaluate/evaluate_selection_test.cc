#include "runtime/evaluate/evaluate_selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/task/runtime.h"
#include "runtime/compile/compiled_asset.h"
#include "runtime/duration/duration.h"
#include "runtime/warehouse/connection.h"
#include "runtime/warehouse/duckdb/sql_dialect.h"

namespace vesk::runtime::evaluate {
namespace {

using runtime::warehouse::ConnectionError;
using namespace std::chrono_literals;

// What the queries of every connection of one name did: how many ran at once, and which SQL texts
// they were given. Two waits make the count mean something on a machine of any speed:
// - each query waits until `expect` queries of the name have run at once, so a peak that the
//   evaluation allows is always reached (a hang guard of 30 s ends the waiting should it never
//   be; from then on no query waits for it);
// - each query then holds on for `hold`, unless more than `expect` already run, so that an
//   evaluation that would start one query too many has time to.
struct Meter {
  Meter(std::size_t expect, std::chrono::milliseconds hold) : expect(expect), hold(hold) {}

  const std::size_t expect;
  const std::chrono::milliseconds hold;
  std::mutex mu;
  std::condition_variable changed;
  std::size_t in_flight = 0;      // guarded by mu
  std::size_t most = 0;           // guarded by mu
  bool gave_up = false;           // guarded by mu
  std::vector<std::string> seen;  // guarded by mu
  std::size_t answered = 0;       // guarded by mu

  std::size_t peak() {
    std::lock_guard lock(mu);
    return most;
  }
  std::vector<std::string> queries() {
    std::lock_guard lock(mu);
    return seen;
  }
};

// A warehouse whose queries answer true, except a query holding "fail", which fails with its own
// text; one holding "slow" first waits a while, and one holding "late" until another query of the
// meter has been answered (a hang guard of 30 s ends that wait).
class MeteredConnection final : public runtime::warehouse::Connection {
 public:
  MeteredConnection(std::shared_ptr<Meter> meter, std::optional<std::size_t> limit,
                    std::optional<std::string> key = std::nullopt)
      : meter_(std::move(meter)), limit_(limit), key_(std::move(key)) {}

  std::expected<nlohmann::json, ConnectionError> query_scalar(
      const std::string& sql) const override {
    {
      std::unique_lock lock(meter_->mu);
      meter_->seen.push_back(sql);
      meter_->most = std::max(meter_->most, ++meter_->in_flight);
      meter_->changed.notify_all();
      if (!meter_->changed.wait_for(
              lock, 30s, [&] { return meter_->gave_up || meter_->most >= meter_->expect; })) {
        meter_->gave_up = true;
      }
      meter_->changed.wait_for(lock, meter_->hold,
                               [&] { return meter_->in_flight > meter_->expect; });
      --meter_->in_flight;
    }
    if (sql.find("slow") != std::string::npos) std::this_thread::sleep_for(300ms);
    std::unique_lock lock(meter_->mu);
    if (sql.find("late") != std::string::npos) {
      meter_->changed.wait_for(lock, 30s, [&] { return meter_->answered > 0; });
    }
    ++meter_->answered;
    meter_->changed.notify_all();
    if (sql.find("fail") != std::string::npos)
      return std::unexpected(ConnectionError{ConnectionError::QueryFailed{sql}});
    return true;
  }
  std::expected<std::string, ConnectionError> freshness_sql(
      const std::string&, const std::optional<std::string>&) const override {
    return std::unexpected(ConnectionError{ConnectionError::QueryFailed{"no freshness"}});
  }
  const runtime::warehouse::SqlDialect& sql_dialect() const override {
    return runtime::warehouse::duckdb::dialect();
  }
  std::expected<void, ConnectionError> execute_sql(const std::string&) const override { return {}; }
  std::optional<std::size_t> max_concurrency() const override { return limit_; }
  std::optional<std::string> concurrency_key() const override { return key_; }
  std::expected<void, ConnectionError> load_jsonl(const std::string&, const std::string&,
                                                  std::span<const runtime::warehouse::TableColumn>,
                                                  const std::filesystem::path&) const override {
    return {};
  }

 private:
  std::shared_ptr<Meter> meter_;
  std::optional<std::size_t> limit_;
  std::optional<std::string> key_;
};

// A compiled asset with one SQL condition on the compiled connection `connection`, or, when that
// is empty, with one command condition and no connection.
runtime::compile::CompiledAsset compiled(const std::string& name, const std::string& query,
                                         const std::string& connection) {
  const std::string condition = connection.empty()
                                    ? "{type: Command, name: q, run: [\"true\"]}"
                                    : "{type: SQL, name: q, query: \"" + query + "\"}";
  std::string text = "apiVersion: vesk.dev/v1alpha1\nmetadata: {name: " + name +
                     "}\nspec:\n  onDrift:\n  - conditions:\n    - " + condition +
                     "\n    conditionsRef: checks\n    sync: {run: {type: Command, args: "
                     "[\"true\"]}}\n    syncRefName: fix\n";
  if (!connection.empty()) {
    text += "connection: {type: duckdb, name: " + connection + ", path: w.db}\n";
  }
  return runtime::compile::parse_compiled_asset(text).value();
}

using Selection = std::vector<std::expected<PreparedAsset, EvaluateError>>;

class EvaluateAssets : public ::testing::Test {
 protected:
  // Adds an asset whose connection, a new object of its own, counts on the meter of its name.
  void add(const std::string& name, const std::string& connection, std::optional<std::size_t> limit,
           const std::string& query = "select true") {
    PreparedAsset prepared{name, compiled(name, query, connection), nullptr};
    if (!connection.empty()) {
      prepared.connection = std::make_shared<MeteredConnection>(meter(connection), limit);
    }
    selection_.push_back(std::move(prepared));
  }
  // Adds an asset on the connection `connection` whose concurrency key is `key` (limit 1), counting
  // on the meter `meter_name`.
  void add_keyed(const std::string& name, const std::string& connection, const std::string& key,
                 const std::string& meter_name) {
    PreparedAsset prepared{name, compiled(name, "select true", connection), nullptr};
    prepared.connection = std::make_shared<MeteredConnection>(meter(meter_name), 1, key);
    selection_.push_back(std::move(prepared));
  }
  void add_failure(const std::string& text) {
    selection_.push_back(std::unexpected(EvaluateError{EvaluateError::ParseCompiledAsset{text}}));
  }
  // The meter of `connection`, made with `expect` and `hold` the first time.
  std::shared_ptr<Meter> meter(const std::string& connection, std::size_t expect = 1,
                               std::chrono::milliseconds hold = 200ms) {
    auto [it, inserted] = meters_.try_emplace(connection, nullptr);
    if (inserted) it->second = std::make_shared<Meter>(expect, hold);
    return it->second;
  }

  // The answer's names in order, or the error's text.
  std::string run(std::size_t max_running = default_max_running) {
    auto pairs = evaluate_assets(*runtime_, std::move(selection_), nullptr,
                                 runtime::duration::Duration::from_secs(60), max_running);
    selection_.clear();
    if (!pairs) return pairs.error().to_string();
    std::string names;
    for (const auto& [name, value] : *pairs) {
      if (!names.empty()) names += ",";
      names += name;
      if (value.asset_name != name || !value.ready) names += "(bad)";
    }
    return names;
  }

  std::unique_ptr<platform::task::Runtime> runtime_ =
      platform::task::Runtime::build({.worker_threads = 2}).value();
  Selection selection_;
  std::map<std::string, std::shared_ptr<Meter>> meters_;
};

TEST_F(EvaluateAssets, EachConnectionRunsNoMoreQueriesAtOnceThanItsLimit) {
  // Every asset opens its own connection object; the limit holds per connection name.
  meter("duck", 1);
  meter("pair", 2);
  meter("open", 3);
  for (const char* name : {"d4", "d1", "d3", "d2"}) add(name, "duck", 1);
  for (const char* name : {"p1", "p2", "p3", "p4"}) add(name, "pair", 2);
  for (const char* name : {"o1", "o2", "o3"}) add(name, "open", std::nullopt);
  add("bare", "", std::nullopt);  // no connection: limited by nothing

  EXPECT_EQ(run(), "bare,d1,d2,d3,d4,o1,o2,o3,p1,p2,p3,p4");
  EXPECT_EQ(meters_["duck"]->peak(), 1u);
  EXPECT_EQ(meters_["pair"]->peak(), 2u);
  EXPECT_EQ(meters_["open"]->peak(), 3u);
  EXPECT_EQ(meters_["duck"]->queries().size(), 4u);
}

TEST_F(EvaluateAssets, LimitIsTheOneTheFirstConnectionOfANameReports) {
  meter("duck", 1);
  add("a", "duck", 1);
  add("b", "duck", 4);  // a later connection of the name cannot raise the limit
  add("c", "duck", 4);
  EXPECT_EQ(run(), "a,b,c");
  EXPECT_EQ(meters_["duck"]->peak(), 1u);
}

TEST_F(EvaluateAssets, ConnectionsSharingAConcurrencyKeyShareOneLimitWhateverTheirNames) {
  // Two connection names on one database file: one query at a time between them.
  meter("one_file", 2);
  add_keyed("a1", "a", "/data/w.db", "one_file");
  add_keyed("b1", "b", "/data/w.db", "one_file");
  add_keyed("b2", "b", "/data/w.db", "one_file");
  // One name on two files: the files run side by side.
  meter("one_name", 2);
  add_keyed("x1", "x", "/data/x.db", "one_name");
  add_keyed("x2", "x", "/data/y.db", "one_name");

  EXPECT_EQ(run(), "a1,b1,b2,x1,x2");
  EXPECT_EQ(meters_["one_file"]->peak(), 1u);
  EXPECT_EQ(meters_["one_name"]->peak(), 2u);
}

TEST_F(EvaluateAssets, ReportedLimitOfZeroStillLetsOneRun) {
  add("a", "zero", 0);
  add("b", "zero", 0);
  EXPECT_EQ(run(), "a,b");
  EXPECT_EQ(meters_["zero"]->peak(), 1u);
}

TEST_F(EvaluateAssets, NoMoreThanMaxRunningAssetsAtOnce) {
  meter("open", 2);
  for (const char* name : {"a", "b", "c", "d", "e"}) add(name, "open", std::nullopt);
  EXPECT_EQ(run(2), "a,b,c,d,e");
  EXPECT_EQ(meters_["open"]->peak(), 2u);
}

TEST_F(EvaluateAssets, FirstFailureInSelectionOrderWinsAndLaterAssetsDoNotStart) {
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> assets;  // name and query; "!" a failed read
    std::string expected;
    std::vector<std::string> queried;  // the queries the warehouse saw, sorted
  };
  const Row rows[] = {
      {"late_failure_before_an_early_one",
       {{"a", "select 'late fail a'"}, {"b", "select 'fail b'"}},
       "connection error: query failed: select 'late fail a'",
       {"select 'fail b'", "select 'late fail a'"}},
      {"failed_read_stops_what_follows",
       {{"a", "select 'slow a'"}, {"b", "!"}, {"c", "select 'c'"}},
       "failed to parse compiled asset: bad b",
       {"select 'slow a'"}},
      {"earlier_failure_beats_a_failed_read",
       {{"a", "select 'slow fail a'"}, {"b", "!"}},
       "connection error: query failed: select 'slow fail a'",
       {"select 'slow fail a'"}},
      {"failure_stops_queued_assets_of_its_connection",
       {{"a", "select 'fail a'"}, {"b", "select 'b'"}, {"c", "select 'c'"}},
       "connection error: query failed: select 'fail a'",
       {"select 'fail a'"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    meters_.clear();
    meter("duck", 0, 0ms);  // nothing to measure: no query waits
    // Limit 1 keeps each connection's assets in selection order, one after the other.
    const bool serial = std::string(row.name).starts_with("failure_stops");
    for (const auto& [name, query] : row.assets) {
      if (query == "!") {
        add_failure("bad " + name);
      } else {
        add(name, "duck", serial ? std::optional<std::size_t>(1) : std::nullopt, query);
      }
    }
    EXPECT_EQ(run(), row.expected);
    // The runtime finishes what is still running before it is gone.
    runtime_.reset();
    auto queried = meters_["duck"]->queries();
    std::sort(queried.begin(), queried.end());
    EXPECT_EQ(queried, row.queried);
    runtime_ = platform::task::Runtime::build({.worker_threads = 2}).value();
  }
}

TEST_F(EvaluateAssets, EmptySelectionAnswersNothing) { EXPECT_EQ(run(), ""); }

}  // namespace
}  // namespace vesk::runtime::evaluate
