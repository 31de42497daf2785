/*
 * Origins are paired with the dbt connection they name, giving one flat configuration per origin.
 * The tests build the resources from YAML text, so the pairing is checked on parsed input rather
 * than on hand-made objects.
 */
#include "runtime/dbt/generate/origin_configs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/kind/parse_kinds.h"

namespace vesk::runtime::dbt::generate {
namespace {

// `extra` is placed inside the braces of the spec, so it must begin with a comma.
std::string origin(const std::string& name, const std::string& connection,
                   const std::string& project_dir, const std::string& extra = "") {
  return "---\nkind: Origin\napiVersion: vesk.dev/v1alpha1\nmetadata: {name: " + name +
         "}\nspec: {type: DBT, connection: " + connection + ", projectDir: " + project_dir + extra +
         "}\n";
}

std::string connection(const std::string& name, const std::string& spec) {
  return "---\nkind: Connection\napiVersion: vesk.dev/v1alpha1\nmetadata: {name: " + name +
         "}\nspec: " + spec + "\n";
}

std::vector<kind::VeskKind> parse(const std::string& text) {
  auto kinds = kind::parse_kinds(text);
  if (!kinds) ADD_FAILURE() << kinds.error().to_string();
  return kinds ? *kinds : std::vector<kind::VeskKind>{};
}

TEST(CollectDbtOriginConfigs, PairsEachOriginWithItsDbtConnection) {
  // The origin comes before its connection, so the lookup cannot depend on order. The quotes
  // around ${HOME} keep its braces from being read as YAML.
  const std::vector<kind::VeskKind> resources =
      parse(origin("shop", "dbt_prod", "dbt/shop", ", env: {A: '${HOME}'}") +
            connection("dbt_prod", "{type: dbt, profile: first}") +
            connection("dbt_prod", "{type: dbt, profile: jaffle, target: prod, profilesDir: ~/p}") +
            connection("bq", "{type: bigquery, project: p, dataset: d}") +
            origin("lake", "bq", "dbt/lake") + origin("none", "missing", "dbt/none") +
            origin("shop", "dbt_prod", "dbt/shop2"));
  // Of two connections with one name the later wins, so the profile is "jaffle", not "first". A
  // connection of another type and a missing one both give an empty profile instead of an error.
  // Origins sharing a name are both kept, and "~/p" and "${HOME}" stay unexpanded.
  const std::vector<DbtOriginConfig> expected = {
      {"shop", "dbt/shop", "jaffle", "prod", "~/p", {{"A", "${HOME}"}}},
      {"lake", "dbt/lake", "", std::nullopt, std::nullopt, {}},
      {"none", "dbt/none", "", std::nullopt, std::nullopt, {}},
      {"shop", "dbt/shop2", "jaffle", "prod", "~/p", {}},
  };
  EXPECT_EQ(collect_dbt_origin_configs(resources), expected);
  EXPECT_TRUE(
      collect_dbt_origin_configs(parse(connection("c", "{type: dbt, profile: p}"))).empty());
}

}  // namespace
}  // namespace vesk::runtime::dbt::generate
