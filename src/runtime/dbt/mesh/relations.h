#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/dbt/dbt_error.h"
#include "runtime/dbt/manifest/dbt_manifest.h"
#include "runtime/kind/vesk_kind.h"

// Several dbt Origins share one warehouse: a model of one project writes a table that another
// project reads as a source. The warehouse relations that models write are indexed across all
// Origins, a relation written by two models is refused, and each generated source Asset that reads
// a relation written by another Origin's model is replaced by that model's Asset.
namespace vesk::runtime::dbt::mesh {

// One relation written by one model. Its identity is (database, schema, identifier), each in
// full Unicode lower case; `origin_name` and `asset_name` take no part in it.
struct Relation {
  std::string database;
  std::string schema;
  std::string identifier;   // the model's alias, or its name when it has none
  std::string origin_name;  // the Origin whose manifest holds the model
  std::string asset_name;   // "{origin}.{model name}": the model's generated Asset

  bool same_relation(const Relation& other) const {
    return database == other.database && schema == other.schema && identifier == other.identifier;
  }
};

struct RelationIdentityHash {
  std::size_t operator()(const Relation& relation) const;
};
struct RelationIdentityEqual {
  bool operator()(const Relation& a, const Relation& b) const { return a.same_relation(b); }
};

// The relations of all Origins, grouped by identity: each group keeps every model's Relation in
// the order added. Groups keep the order in which their identity was first met.
class RelationIndex {
 public:
  void add(Relation relation);
  // The group of `relation`'s identity; null when there is none.
  const std::vector<Relation>* find(const Relation& relation) const;
  // Every group, in the order of first occurrence.
  const std::vector<std::vector<Relation>>& groups() const { return groups_; }

 private:
  std::unordered_map<Relation, std::size_t, RelationIdentityHash, RelationIdentityEqual> index_;
  std::vector<std::vector<Relation>> groups_;
};

// The parsed manifests of all Origins, by Origin name; visited in name order.
using ManifestsByOrigin = std::map<std::string, manifest::DbtManifest>;

// The relations written by the model nodes (resource type exactly "model") of every manifest; a
// model without a database or a schema writes none. Never fails.
RelationIndex build_model_relations(const ManifestsByOrigin& manifests);

// Refuses the first relation, in index order, that two or more models write:
// `DbtError::OriginExpansion` with "Relation {}.{}.{} is output by models in multiple Origins:
// {}" (the lower-cased identity, then the Origin of each model in the order added, joined by
// ", "; an Origin with two such models is named twice).
std::expected<void, DbtError> check_relation_conflicts(const RelationIndex& index);

// Source Asset name -> model Asset name: for each source table (with a database and a schema)
// whose relation a model of another Origin writes, "{origin}.{source_name}.{table}" (names as
// written) maps to that model's Asset. A source that reads its own Origin's model is left alone.
// Of two sources of one Asset name the later one's model stays.
using Redirects = std::unordered_map<std::string, std::string>;
Redirects build_source_redirects(const ManifestsByOrigin& manifests, const RelationIndex& index);

// Applies the redirects to a whole resource list, in place and in one pass that keeps the order
// of what remains: every Asset named by a key is removed, and in every other Asset each upstream
// named by a key names its value instead. Other kinds pass unchanged.
void apply_redirects(std::vector<kind::VeskKind>& resources, const Redirects& redirects);

}  // namespace vesk::runtime::dbt::mesh
