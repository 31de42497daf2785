/*
 * Checks which database relations the models of several origins write, and what follows when
 * origins share one. Manifests keyed by origin go through build_model_relations, and the resulting
 * index has two readers: check_relation_conflicts refuses a relation with more than one writer,
 * and build_source_redirects maps a source asset onto the model of another origin that produces
 * it. apply_redirects then edits a resource list in place with such a map. The small builder
 * functions fill in only the fields these steps depend on, so each table row shows just what
 * decides its outcome.
 */
#include "runtime/dbt/mesh/relations.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/kind/api_version.h"

namespace vesk::runtime::dbt::mesh {
namespace {

using manifest::DbtManifest;
using manifest::DbtNode;
using manifest::DbtSource;
using Opt = std::optional<std::string>;

// The id starts with "model." whatever type is passed, so a row that asks for a seed still gets an
// id such as model.p.orders, and only the type field tells it apart from a model.
DbtNode model(std::string name, Opt database, Opt schema, Opt alias = std::nullopt,
              std::string type = "model") {
  // Braces evaluate their items from left to right, so the id is built from name before name is
  // moved. Parentheses would not give that order.
  return DbtNode{"model.p." + name,   std::move(type),   std::move(name), "p", {}, {}, {},
                 std::move(database), std::move(schema), std::move(alias)};
}

DbtSource source(std::string source_name, std::string name, Opt database, Opt schema,
                 Opt identifier = std::nullopt) {
  // The id needs both names, so it has to stay the first item, ahead of the moves that empty them.
  return DbtSource{"source.p." + source_name + "." + name,
                   std::move(name),
                   std::move(source_name),
                   {},
                   std::move(database),
                   std::move(schema),
                   std::move(identifier)};
}

// Indexes nodes and sources by unique id, the shape that ManifestsByOrigin holds for each origin.
DbtManifest manifest(std::vector<DbtNode> nodes, std::vector<DbtSource> sources = {}) {
  DbtManifest m;
  for (DbtNode& node : nodes) {
    // The key is a copy because the node is moved away on insertion. Two nodes with the same id
    // both survive: the second is stored under model.p.x' while its own unique_id stays model.p.x.
    std::string key = node.unique_id;
    while (m.nodes.contains(key)) key += "'";
    m.nodes.emplace(key, std::move(node));
  }
  // Unlike the nodes, a source whose id is already present is dropped, because emplace keeps the
  // existing entry.
  for (DbtSource& s : sources) m.sources.emplace(s.unique_id, std::move(s));
  return m;
}

// Folds success into an empty string, so a row can state either outcome as one expected text.
std::string check(const ManifestsByOrigin& manifests) {
  auto checked = check_relation_conflicts(build_model_relations(manifests));
  return checked ? "" : checked.error().to_string();
}

TEST(CrossOriginRelations, RefusesARelationWrittenByTwoModels) {
  struct Row {
    const char* name;
    ManifestsByOrigin manifests;
    const char* error;  // "" when no relation is written twice
  };
  // A relation is compared in lower case as database, schema and alias, with the name standing in
  // when there is no alias. Thus Analytics.Core.orders meets orders_v2 with alias ORDERS at
  // analytics.core.orders, while orders with alias orders_v1 leaves the name orders free. The
  // message lists one origin per writing model, hence "A, A" for two models of one origin. A node
  // without a database or schema takes part in no conflict.
  const Row rows[] = {
      {"alias_matches_name_in_another_case",
       {{"A", manifest({model("orders", "Analytics", "Core")})},
        {"B", manifest({model("orders_v2", "analytics", "CORE", "ORDERS")})}},
       "origin expansion failed: Relation analytics.core.orders is output by models in multiple "
       "Origins: A, B"},
      {"unicode_lower_case",
       {{"A", manifest({model("m", "DB", "ΣΧΗΜΑ", "ÉTÉ")})},
        {"B", manifest({model("n", "db", "σχημα", "été")})}},
       "origin expansion failed: Relation db.σχημα.été is output by models in multiple Origins: "
       "A, B"},
      {"two_models_of_one_origin",
       {{"A", manifest({model("x", "db", "s", "t"), model("y", "db", "s", "t")})}},
       "origin expansion failed: Relation db.s.t is output by models in multiple Origins: A, A"},
      {"alias_differs_from_other_name",
       {{"A", manifest({model("orders", "db", "s", "orders_v1")})},
        {"B", manifest({model("orders", "db", "s")})}},
       ""},
      {"no_schema_writes_nothing",
       {{"A", manifest({model("orders", "db", std::nullopt)})},
        {"B", manifest({model("orders", "db", std::nullopt)})}},
       ""},
      {"no_database_writes_nothing",
       {{"A", manifest({model("orders", std::nullopt, "s")})},
        {"B", manifest({model("orders", std::nullopt, "s")})}},
       ""},
      {"only_models_write",
       {{"A", manifest({model("orders", "db", "s", std::nullopt, "seed")})},
        {"B", manifest({model("orders", "db", "s", std::nullopt, "snapshot"),
                        model("orders2", "db", "s", "orders", "Model")})}},
       ""},
      {"no_manifests", {}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(check(row.manifests), row.error);
  }
}

TEST(CrossOriginRelations, RedirectsSourcesToTheModelsOfOtherOrigins) {
  // B.raw.orders matches the model of A once case is ignored, and B.raw.customers matches through
  // its identifier ORDERS, not its name. B.raw.ghost has no schema and B.raw.other has no model
  // behind it, so neither is redirected. The source in A names a model of its own origin and is
  // left alone.
  const ManifestsByOrigin manifests = {
      {"A", manifest({model("orders", "Analytics", "Core"), model("ghost", "db", std::nullopt)},
                     {source("raw", "orders", "analytics", "core")})},  // its own model
      {"B", manifest({}, {source("raw", "orders", "ANALYTICS", "core"),
                          source("raw", "customers", "analytics", "core", "ORDERS"),
                          source("raw", "ghost", "db", std::nullopt),
                          source("raw", "other", "analytics", "core")})},
  };
  // The index has to cover all origins before sources are looked up, since a source in B resolves
  // to a model in A.
  const RelationIndex index = build_model_relations(manifests);
  const Redirects redirects = build_source_redirects(manifests, index);
  EXPECT_EQ(redirects, (Redirects{{"B.raw.orders", "A.orders"}, {"B.raw.customers", "A.orders"}}));
}

kind::VeskKind asset(std::string name, std::vector<std::string> upstreams) {
  kind::AssetSpec spec;
  spec.upstreams = std::move(upstreams);
  return kind::VeskKind{kind::VeskKind::Asset{std::string(kind::resource_api_version),
                                              kind::Metadata{std::move(name), {}, {}}, spec}};
}

kind::VeskKind sync(std::string name) {
  return kind::VeskKind{kind::VeskKind::Sync{
      std::string(kind::resource_api_version), kind::Metadata{std::move(name), {}, {}}, {}}};
}

TEST(CrossOriginRelations, AppliesRedirectsToEveryAsset) {
  // The first asset lists one upstream twice, and the sync shares its name with a redirected
  // asset, to show what is matched by kind as well as by name.
  std::vector<kind::VeskKind> resources = {
      asset("mine", {"B.raw.orders", "B.raw.kept", "B.raw.orders"}), sync("B.raw.orders"),
      asset("B.raw.orders", {}), asset("B.raw.kept", {}), asset("B.m", {"B.raw.orders"})};
  // Upstreams are replaced one for one, so a repeated entry stays repeated and the order holds.
  // The asset B.raw.orders itself is removed because A.orders takes its place, while the sync of
  // that name remains.
  apply_redirects(resources, {{"B.raw.orders", "A.orders"}});
  EXPECT_EQ(resources,
            (std::vector<kind::VeskKind>{asset("mine", {"A.orders", "B.raw.kept", "A.orders"}),
                                         sync("B.raw.orders"), asset("B.raw.kept", {}),
                                         asset("B.m", {"A.orders"})}));
}

}  // namespace
}  // namespace vesk::runtime::dbt::mesh
