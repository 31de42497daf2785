#include "runtime/serve/controller/connection_semaphores.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/compile/compiled_asset.h"
#include "runtime/serve/controller/controller_inputs.h"
#include "support/compiled_asset_text.h"
#include "support/temp_dir.h"

namespace vesk::runtime::serve::controller {
namespace {

using namespace std::chrono_literals;
using test_support::compiled_asset_text;

std::string with_connection(const std::string& name, const std::string& connection) {
  return compiled_asset_text(name, "[]", connection);
}

// A controller's entries, each with its text parsed; one whose text does not parse has no
// compiled asset.
std::vector<state::AssetEntry> entries(const CompiledTexts& texts) {
  std::vector<state::AssetEntry> entries;
  for (const auto& [name, text] : texts) {
    auto compiled = compile::parse_compiled_asset(text);
    entries.push_back(state::AssetEntry{
        .name = name,
        .compiled = compiled ? std::make_shared<const compile::CompiledAsset>(std::move(*compiled))
                             : nullptr});
  }
  return entries;
}

// The permits each asset's semaphore has free, by asset; assets without one are left out.
std::map<std::string, std::size_t> free_permits(const ConnectionSemaphores& semaphores) {
  std::map<std::string, std::size_t> permits;
  for (const auto& [asset, semaphore] : semaphores) permits[asset] = semaphore.available();
  return permits;
}

class ConnectionSemaphoresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.write("profiles/profiles.yml",
                "shop:\n  target: dev\n  outputs:\n    dev: {type: duckdb, path: dev.db}\n"
                "lake:\n  target: prod\n  outputs:\n    prod: {type: bigquery, project: p, "
                "dataset: d}\n");
  }
  std::string dbt(const std::string& name, const std::string& profile) const {
    return "{type: dbt, name: " + name + ", profile: " + profile +
           ", profilesDir: " + (temp_.path() / "profiles").string() + "}";
  }
  test_support::TempDir temp_;
};

TEST_F(ConnectionSemaphoresTest, LimitByConnectionType) {
  const CompiledTexts texts = {
      {"duck", with_connection("duck", "{type: duckdb, name: wh, path: w.duckdb}")},
      {"dbt_duck", with_connection("dbt_duck", dbt("shop_dbt", "shop"))},
      {"dbt_bigquery", with_connection("dbt_bigquery", dbt("lake_dbt", "lake"))},
      {"dbt_missing", with_connection("dbt_missing", dbt("gone_dbt", "nowhere"))},
      {"bigquery", with_connection("bigquery",
                                   "{type: bigquery, name: bq, project: p, "
                                   "dataset: d}")},
      {"none", compiled_asset_text("none")},
      {"broken", "spec: [\n"},
  };
  // A dbt profile that resolves to DuckDB gets the limit the opened connection reports; a
  // profile that cannot be opened, and the warehouses without a limit, get no semaphore.
  EXPECT_EQ(free_permits(build_connection_semaphores(entries(texts), 1h)),
            (std::map<std::string, std::size_t>{{"duck", 1}, {"dbt_duck", 1}}));
}

TEST_F(ConnectionSemaphoresTest, AssetsOfOneConnectionShareOneSemaphorePerController) {
  const std::string duck = "{type: duckdb, name: wh, path: w.duckdb}";
  const CompiledTexts texts = {
      {"a", with_connection("a", duck)},
      {"b", with_connection("b", duck)},
      {"c", with_connection("c", duck)},
      {"other", with_connection("other", "{type: duckdb, name: other, path: o.duckdb}")},
  };
  ConnectionSemaphores first = build_connection_semaphores(entries(texts), 1h);
  ConnectionSemaphores second = build_connection_semaphores(entries(texts), 1h);

  std::optional<platform::task::Semaphore::Permit> held = first.at("a").try_acquire();
  ASSERT_TRUE(held);
  EXPECT_EQ(free_permits(first),
            (std::map<std::string, std::size_t>{{"a", 0}, {"b", 0}, {"c", 0}, {"other", 1}}));
  // The same assets in another controller have a semaphore of their own.
  EXPECT_EQ(free_permits(second),
            (std::map<std::string, std::size_t>{{"a", 1}, {"b", 1}, {"c", 1}, {"other", 1}}));
  held.reset();
  EXPECT_EQ(first.at("c").available(), 1u);
}

// The limit is counted by the one rule's key: connections that name one database file share one
// semaphore, whatever their names, and a dbt profile on that file joins them.
TEST_F(ConnectionSemaphoresTest, ConnectionsOnOneDatabaseFileShareOneSemaphore) {
  const std::string file = (temp_.path() / "dev.db").string();
  temp_.write("shared/profiles.yml",
              "shop:\n  target: dev\n  outputs:\n    dev: {type: duckdb, path: " + file + "}\n");
  const std::string via_dbt = "{type: dbt, name: shop_dbt, profile: shop, profilesDir: " +
                              (temp_.path() / "shared").string() + "}";
  const CompiledTexts texts = {
      {"a", with_connection("a", "{type: duckdb, name: first, path: " + file + "}")},
      {"b", with_connection("b", "{type: duckdb, name: second, path: " +
                                     (temp_.path() / "." / "dev.db").string() + "}")},
      {"c", with_connection("c", via_dbt)},
      {"other", with_connection("other", "{type: duckdb, name: other, path: o.duckdb}")},
  };
  ConnectionSemaphores semaphores = build_connection_semaphores(entries(texts), 1h);
  std::optional<platform::task::Semaphore::Permit> held = semaphores.at("a").try_acquire();
  ASSERT_TRUE(held);
  EXPECT_EQ(free_permits(semaphores),
            (std::map<std::string, std::size_t>{{"a", 0}, {"b", 0}, {"c", 0}, {"other", 1}}));
}

}  // namespace
}  // namespace vesk::runtime::serve::controller
