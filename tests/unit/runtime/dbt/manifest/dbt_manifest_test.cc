/*
 * Feeds manifest texts to parse_manifest and checks the records it gives or the exact error,
 * position included. Small texts built by the helpers cover one departure from the record layout
 * at a time, a hand-written manifest covers each kind of field together, and a manifest written by
 * dbt shows that the records fit real output. The error positions depend on the exact length of
 * the helpers' text, so changing a helper's spacing moves the expected columns.
 */
#include "runtime/dbt/manifest/dbt_manifest.h"

#include <gtest/gtest.h>

#include <string>

#include "support/dbt_manifest_fixture.h"
#include "support/dir_entries.h"

namespace vesk::runtime::dbt::manifest {
namespace {

// The text before `members` is 25 characters long, so members start at column 26. That is why an
// empty node is reported at column 26, where its closing brace then stands.
std::string node(const std::string& members) {
  return R"({"nodes": {"model.p.m": {)" + members + "}}}";
}

// These are the four fields a node cannot do without, 84 characters in all. Text appended to them
// in node() therefore starts at column 110, and a key after ", " opens at column 112.
constexpr const char* required_members =
    R"("unique_id": "model.p.m", "resource_type": "model", "name": "m", "package_name": "p")";

// Success is folded into the empty string, so a row that expects "" demands that the text reads.
std::string read_error(const std::string& text) {
  auto manifest = parse_manifest(text);
  return manifest ? "" : manifest.error().to_string();
}

// Null is refused where a field merely has a default, such as tags, depends_on, kwargs or sources,
// but accepted where the field is optional, such as test_metadata, alias or a source's identifier.
// Leaving out a defaulted field is fine in both cases.
TEST(DbtManifest, RefusesWhatTheRecordsDoNotAllow) {
  struct Row {
    const char* name;
    std::string text;
    const char* error;  // "" when the text reads
  };
  // A std::string is needed here because two character pointers cannot be joined with +.
  const std::string required = required_members;
  // Columns count from 1 and point at different places by kind of error. A value of the wrong type
  // is reported at its first character: null in {"nodes": null} is at column 11. A missing field
  // is reported at the closing brace of its object: {"sources": {}} ends at column 15. A repeated
  // field is reported at the opening quote of the second key, so "name" after the required members
  // is at column 112. A syntax error points at the unexpected character.
  const Row rows[] = {
      {"no_nodes", R"({"sources": {}})", "missing field `nodes` at line 1 column 15"},
      {"no_sources", R"({"nodes": {}})", ""},
      {"null_nodes", R"({"nodes": null})",
       "invalid type: unit value, expected a map at line 1 column 11"},
      {"null_sources", R"({"nodes": {}, "sources": null})",
       "invalid type: unit value, expected a map at line 1 column 26"},
      {"manifest_not_an_object", "[]",
       "invalid length 0, expected struct DbtManifest with 2 elements at line 1 column 2"},
      {"node_not_an_object", R"({"nodes": {"m": "model"}})",
       "invalid type: string \"model\", expected struct DbtNode at line 1 column 17"},
      {"node_without_package_name",
       node(R"("unique_id": "model.p.m", "resource_type": "model", "name": "m")"),
       "missing field `package_name` at line 1 column 89"},
      {"node_missing_everything_names_unique_id_first", node(""),
       "missing field `unique_id` at line 1 column 26"},
      {"node_name_twice", node(required + R"(, "name": "n")"),
       "duplicate field `name` at line 1 column 112"},
      {"null_tags", node(required + R"(, "tags": null)"),
       "invalid type: unit value, expected a sequence at line 1 column 120"},
      {"null_depends_on", node(required + R"(, "depends_on": null)"),
       "invalid type: unit value, expected struct DbtDependsOn at line 1 column 126"},
      {"depends_on_not_an_object", node(required + R"(, "depends_on": "x")"),
       "invalid type: string \"x\", expected struct DbtDependsOn at line 1 column 126"},
      {"null_depends_on_nodes", node(required + R"(, "depends_on": {"nodes": null})"),
       "invalid type: unit value, expected a sequence at line 1 column 136"},
      {"empty_depends_on", node(required + R"(, "depends_on": {})"), ""},
      {"null_test_metadata", node(required + R"(, "test_metadata": null)"), ""},
      {"test_metadata_without_name", node(required + R"(, "test_metadata": {"kwargs": {}})"),
       "missing field `name` at line 1 column 142"},
      {"null_kwargs", node(required + R"(, "test_metadata": {"name": "n", "kwargs": null})"),
       "invalid type: unit value, expected a map at line 1 column 153"},
      {"test_metadata_not_an_object", node(required + R"(, "test_metadata": 1)"),
       "invalid type: integer `1`, expected struct DbtTestMetadata at line 1 column 129"},
      {"null_relation_names",
       node(required + R"(, "database": null, "schema": null, "alias": null)"), ""},
      {"number_for_alias", node(required + R"(, "alias": 5)"),
       "invalid type: integer `5`, expected a string at line 1 column 121"},
      {"source_without_source_name",
       R"({"nodes": {}, "sources": {"s": {"unique_id": "source.p.s.t", "name": "t"}}})",
       "missing field `source_name` at line 1 column 73"},
      {"source_null_tags",
       R"({"nodes": {}, "sources": {"s": {"unique_id": "u", "name": "t", "source_name": "s", "tags": null}}})",
       "invalid type: unit value, expected a sequence at line 1 column 92"},
      {"source_null_identifier",
       R"({"nodes": {}, "sources": {"s": {"unique_id": "u", "name": "t", "source_name": "s", "identifier": null}}})",
       ""},
      {"broken_syntax", R"({"nodes": {}, "x": [1,]})",
       "syntax error while parsing value - unexpected ']'; expected '[', '{', or a literal at "
       "line 1 column 23"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The whole message is compared, so a change of wording or position shows up as well as a
    // change of what is accepted.
    EXPECT_EQ(read_error(row.text), row.error);
  }
}

// The test node carries repeated list items, unread keys such as "macros", "namespace" and
// "unknown", and kwargs of two JSON types. The model key appears twice with different contents, to
// settle which one wins.
TEST(DbtManifest, ReadsTheListedKeysAndDefaultsTheRest) {
  auto manifest = parse_manifest(
      R"({"nodes": {
            "test.p.t": {"unique_id": "test.p.t", "resource_type": "test", "name": "t",
                         "package_name": "p", "tags": ["a", "a"],
                         "depends_on": {"macros": ["x"], "nodes": ["model.p.m", "model.p.m"]},
                         "test_metadata": {"name": "not_null", "namespace": null,
                                           "kwargs": {"column_name": "id", "n": [1]}},
                         "database": "db", "schema": "sc", "alias": "al", "unknown": {"tags": 1}},
            "model.p.m": {"unique_id": "model.p.m", "resource_type": "model", "name": "m",
                          "package_name": "p"},
            "model.p.m": {"unique_id": "model.p.m2", "resource_type": "model", "name": "m2",
                          "package_name": "p"}},
          "sources": {"source.p.s.t": {"unique_id": "source.p.s.t", "name": "t",
                                       "source_name": "s", "identifier": "T"}}})");
  ASSERT_TRUE(manifest.has_value()) << manifest.error().to_string();

  // Three members are written under "nodes", but two of them share a key, which leaves two
  // entries.
  ASSERT_EQ(manifest->nodes.size(), 2u);
  const DbtNode& test = manifest->nodes.at("test.p.t");
  // Repeats and order are kept; lists are not treated as sets. The parentheses keep the commas
  // inside the braces from splitting the macro's arguments.
  EXPECT_EQ(test.tags, (std::vector<std::string>{"a", "a"}));
  EXPECT_EQ(test.depends_on.nodes, (std::vector<std::string>{"model.p.m", "model.p.m"}));
  // A fatal check, because the lines after it dereference the optional.
  ASSERT_TRUE(test.test_metadata.has_value());
  EXPECT_EQ(test.test_metadata->name, "not_null");
  EXPECT_EQ(test.test_metadata->kwargs.at("column_name"), "id");
  // Kwargs keep their JSON type: the array stays an array and is not turned into text.
  EXPECT_EQ(test.test_metadata->kwargs.at("n"), nlohmann::json::array({1}));
  EXPECT_EQ(test.database, "db");
  EXPECT_EQ(test.schema, "sc");
  EXPECT_EQ(test.alias, "al");
  // Of one key given twice the later node stays; absent keys take their defaults.
  const DbtNode& model = manifest->nodes.at("model.p.m");
  // The map key and the record's unique_id are not checked against each other: the entry under
  // "model.p.m" holds "model.p.m2".
  EXPECT_EQ(model, (DbtNode{"model.p.m2", "model", "m2", "p", {}, {}, {}, {}, {}, {}}));
  EXPECT_EQ(manifest->sources.at("source.p.s.t"),
            (DbtSource{"source.p.s.t", "t", "s", {}, {}, {}, "T"}));
}

// Real output has many keys that the records do not read, and records with different sets of keys;
// all of it has to read without error.
TEST(DbtManifest, ReadsAManifestWrittenByDbt) {
  auto manifest = parse_manifest(test_support::dbt_manifest_v12());
  ASSERT_TRUE(manifest.has_value()) << manifest.error().to_string();

  ASSERT_EQ(manifest->nodes.size(), 8u);
  ASSERT_EQ(manifest->sources.size(), 1u);
  // The key of this test ends in a hash that its name lacks, so the id cannot be derived from the
  // name or the other way round.
  const DbtNode& test = manifest->nodes.at("test.test.not_null_my_model_id.43e0e9183a");
  EXPECT_EQ(test.resource_type, "test");
  EXPECT_EQ(test.name, "not_null_my_model_id");
  EXPECT_EQ(test.depends_on.nodes, std::vector<std::string>{"model.test.my_model"});
  ASSERT_TRUE(test.test_metadata.has_value());
  EXPECT_EQ(test.test_metadata->name, "not_null");
  EXPECT_EQ(test.test_metadata->kwargs.at("column_name"), "id");
  // A test written as a plain query has no test_metadata; the optional stays empty rather than
  // holding an empty record.
  EXPECT_FALSE(manifest->nodes.at("test.test.just_my").test_metadata.has_value());
  EXPECT_EQ(manifest->nodes.at("test.test.just_my").tags,
            std::vector<std::string>{"data_test_tag"});
  // A seed's depends_on has no "nodes".
  EXPECT_TRUE(manifest->nodes.at("seed.test.my_seed").depends_on.nodes.empty());
  const DbtNode& model = manifest->nodes.at("model.test.my_model");
  EXPECT_EQ(model.database, "dbt");
  EXPECT_EQ(model.schema, "test17594237163467600387_test_previous_version_state");
  EXPECT_EQ(model.alias, "my_model");
  // A source's name and its identifier may differ: "my_table" is what the project calls it and
  // "my_seed" is the relation it stands for. Swapping the two fields would fail here.
  EXPECT_EQ(manifest->sources.at("source.test.my_source.my_table"),
            (DbtSource{"source.test.my_source.my_table",
                       "my_table",
                       "my_source",
                       {},
                       "dbt",
                       "my_source",
                       "my_seed"}));
}

}  // namespace
}  // namespace vesk::runtime::dbt::manifest
