#include "runtime/dbt/manifest/fast_manifest.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/json/fast_value.h"
#include "platform/json/json_reader.h"
#include "runtime/dbt/manifest/dbt_manifest.h"
#include "support/dbt_manifest_fixture.h"

namespace vesk::runtime::dbt::manifest {
namespace {

std::string node(const std::string& members) {
  return R"({"nodes": {"model.p.m": {"unique_id": "model.p.m", "resource_type": "model", )"
         R"("name": "m", "package_name": "p")" +
         members + "}}}";
}

// A manifest of `count` models whose map keys are their indexes, but where `changes` gives another
// key (or, for "not a record", a node that is not an object).
std::string many_nodes(int count, const std::map<int, std::string>& changes) {
  std::string text = R"({"nodes": {)";
  for (int i = 0; i < count; ++i) {
    const auto change = changes.find(i);
    const std::string key = change == changes.end() ? std::to_string(i) : change->second;
    if (i > 0) text += ", ";
    if (change != changes.end() && change->second == "not a record") {
      text += R"("x": [1])";
      continue;
    }
    text += fmt::format(
        R"("{0}": {{"unique_id": "model.p.m{1}", "resource_type": "model", "name": "m{1}", )"
        R"("package_name": "p", "tags": ["t{1}"]}})",
        key, i);
  }
  return text + "}}";
}

// The manifest read straight from the vectorised parser's document is the one the records read
// from the document tree; every form that reads otherwise, or not at all, is left to them.
TEST(FastManifest, ReadsWhatTheRecordsReadAndLeavesTheRest) {
  struct Row {
    const char* name;
    std::string text;
    bool fast;  // whether read_manifest_fast takes it
  };
  const Row rows[] = {
      {"real_manifest", test_support::dbt_manifest_v12(), true},
      {"every_field",
       node(R"(, "tags": ["a", "b"], "depends_on": {"macros": [], "nodes": ["x", "x"]}, )"
            R"("test_metadata": {"name": "unique", "kwargs": {"n": -0, "f": -0.0, "u": )"
            R"(18446744073709551615, "o": {"k": 1, "k": [2.5, null]}, "s": "\u00e9"}}, )"
            R"("database": "d", "schema": "s", "alias": "a")"),
       true},
      {"nulls_are_absent",
       node(R"(, "test_metadata": null, "database": null, "schema": null, "alias": null)"), true},
      {"other_members_of_any_form",
       node(R"(, "config": {"x": [1, {"y": null}]}, "fqn": [], "checksum": 1e-999)"), true},
      {"sources",
       R"({"nodes": {}, "sources": {"s": {"unique_id": "s", "name": "t", )"
       R"("source_name": "raw", "identifier": null, "tags": []}}})",
       true},
      {"id_given_twice_keeps_the_later",
       R"({"nodes": {"a": {"unique_id": "1", "resource_type": "model", "name": "x", )"
       R"("package_name": "p"}, "a": {"unique_id": "2", "resource_type": "seed", "name": "y", )"
       R"("package_name": "p"}}})",
       true},
      {"node_as_array", R"({"nodes": {"a": ["a", "model", "m", "p"]}})", false},
      {"depends_on_as_array", node(R"(, "depends_on": [["x"]])"), false},
      {"field_given_twice", node(R"(, "name": "again")"), false},
      {"nodes_given_twice", R"({"nodes": {}, "nodes": {}})", false},
      {"required_field_missing",
       R"({"nodes": {"a": {"unique_id": "a", "resource_type": "model", "name": "m"}}})", false},
      {"tags_null", node(R"(, "tags": null)"), false},
      {"kwargs_null", node(R"(, "test_metadata": {"name": "n", "kwargs": null})"), false},
      {"test_name_missing", node(R"(, "test_metadata": {"kwargs": {}})"), false},
      {"database_not_text", node(R"(, "database": 7)"), false},
      {"no_nodes", R"({"sources": {}})", false},
      {"not_an_object", R"(["nodes"])", false},
      // Large maps are read on several threads; which of two equal ids stays, and a record that
      // does not read anywhere in them, are as when reading one record at a time.
      {"many_nodes_id_given_twice_keeps_the_later", many_nodes(3000, {{5, "5"}, {2990, "5"}}),
       true},
      {"many_nodes_one_unreadable_at_the_end", many_nodes(3000, {{2999, "not a record"}}), false},
      {"many_nodes_one_unreadable_at_the_start", many_nodes(3000, {{0, "not a record"}}), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto document = platform::json::FastDocument::parse(row.text);
    ASSERT_TRUE(document);
    auto fast = read_manifest_fast(document->root());
    EXPECT_EQ(fast.has_value(), row.fast);
    auto exact = platform::json::read_text(row.text, read_dbt_manifest);
    if (fast) {
      ASSERT_TRUE(exact) << exact.error().to_string();
      EXPECT_EQ(*fast, *exact);
    }
    auto read = parse_manifest(row.text);
    ASSERT_EQ(read.has_value(), exact.has_value());
    if (read) {
      EXPECT_EQ(*read, *exact);
    } else {
      EXPECT_EQ(read.error().to_string(), exact.error().to_string());
    }
  }
}

}  // namespace
}  // namespace vesk::runtime::dbt::manifest
