/*
 * Covers the Asset spec from YAML text to checked values, and the two helpers that work on drift
 * entries and conditions. Specs go through the full document parser inside a small Asset document,
 * so the expected errors are those of a whole document, with read errors and validation errors
 * told apart by their prefix. The merge and duplicate-name tests skip YAML and call their
 * functions directly on lists built in code. Where several faults are present, the tests fix which
 * one is reported.
 */
#include "runtime/kind/asset_spec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/kind/parse_kinds.h"

namespace vesk::runtime::kind {
namespace {

// The spec lands on the same line as its key, so callers pass it as inline YAML in braces or
// brackets.
std::string asset_document(const std::string& spec) {
  return "kind: Asset\napiVersion: vesk.dev/v1alpha1\nmetadata:\n  name: orders\nspec: " + spec +
         "\n";
}

// The spec read through the document parser, or its error's text.
std::expected<AssetSpec, std::string> parse_asset(const std::string& spec) {
  // The document holds one kind, so the first item is the Asset. The error becomes plain text
  // here, which lets the tables compare strings.
  auto kinds = parse_kinds(asset_document(spec));
  if (!kinds) return std::unexpected(kinds.error().to_string());
  return std::get<VeskKind::Asset>(kinds->front().variant).spec;
}

// Members left out, or set to null where that is allowed, must give a spec equal to a default
// AssetSpec.
TEST(AssetSpec, ReadsDefaultsAndValues) {
  auto empty = parse_asset("{}");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, AssetSpec{});
  EXPECT_TRUE(empty->auto_sync);

  // Keys of an entry may come in either order. Repeated keys inside "with" are accepted and the
  // last one wins, so k becomes w, whereas a repeated field of the spec or of an entry is an
  // error.
  auto full = parse_asset(
      "{connection: wh, upstreams: [a, a, ''], autoSync: false, evaluateCacheTtl: 10m, "
      "modelName: m, onDrift: [{sync: s, conditions: c, with: {k: v, k: w}}, "
      "{conditions: c2, sync: s2, mergePosition: afterOrigin}]}");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->connection, "wh");
  // Upstreams are kept as written: repeats and empty names are neither dropped nor refused.
  EXPECT_EQ(full->upstreams, (std::vector<std::string>{"a", "a", ""}));
  EXPECT_FALSE(full->auto_sync);
  ASSERT_TRUE(full->evaluate_cache_ttl);
  EXPECT_EQ(full->evaluate_cache_ttl->text(), "10m");
  EXPECT_EQ(full->model_name, "m");
  // The first entry names no merge position and gets before_origin; the second has no "with" and
  // gets an empty map.
  const std::vector<OnDriftEntry> entries = {
      {"c", "s", {{"k", "w"}}, MergePosition::before_origin},
      {"c2", "s2", {}, MergePosition::after_origin},
  };
  EXPECT_EQ(full->on_drift, entries);

  // Null counts as absent for these three members only because they are optional. The table below
  // shows that upstreams, onDrift and autoSync refuse it.
  auto nulls = parse_asset("{connection: ~, modelName: null, evaluateCacheTtl: }");
  ASSERT_TRUE(nulls) << nulls.error();
  EXPECT_EQ(*nulls, AssetSpec{});
}

// Reading finishes before validation starts. In read_error_before_check the empty conditions ref
// stands first in the text, yet the message is about autoSync, because a wrong type stops reading
// before refs are checked.
TEST(AssetSpec, ReportsTheFirstProblemOfTheSpec) {
  struct Row {
    const char* name;
    const char* spec;
    const char* error;
  };
  // Within an entry, conditions is checked before sync, so both_refs_empty names conditions. The
  // check is for empty text only: in the last row a ref of one space passes, and the unknown keys
  // owner and x are ignored.
  const Row rows[] = {
      {"spec_null", "",
       "failed to parse YAML: invalid type: unit value, expected struct AssetSpec"},
      {"spec_sequence", "[]",
       "failed to parse YAML: invalid type: sequence, expected struct AssetSpec"},
      {"upstreams_null", "{upstreams: }",
       "failed to parse YAML: invalid type: unit value, expected a sequence"},
      {"upstream_number", "{upstreams: [a, 5]}",
       "failed to parse YAML: invalid type: integer `5`, expected a string"},
      {"on_drift_null", "{onDrift: ~}",
       "failed to parse YAML: invalid type: unit value, expected a sequence"},
      {"entry_scalar", "{onDrift: [x]}",
       "failed to parse YAML: invalid type: string \"x\", expected struct OnDriftEntry"},
      {"auto_sync_null", "{autoSync: }",
       "failed to parse YAML: invalid type: unit value, expected a boolean"},
      {"auto_sync_quoted", "{autoSync: 'true'}",
       "failed to parse YAML: invalid type: string \"true\", expected a boolean"},
      {"connection_number", "{connection: 5}",
       "failed to parse YAML: invalid type: integer `5`, expected a string"},
      {"connection_twice", "{connection: a, connection: b}",
       "failed to parse YAML: duplicate field `connection`"},
      {"cache_ttl_bad", "{evaluateCacheTtl: soon}", "failed to parse YAML: expected number at 0"},
      {"entry_without_both", "{onDrift: [{with: {}}]}",
       "failed to parse YAML: missing field `conditions`"},
      {"entry_without_sync", "{onDrift: [{conditions: c}]}",
       "failed to parse YAML: missing field `sync`"},
      {"entry_conditions_null", "{onDrift: [{conditions: ~, sync: s}]}",
       "failed to parse YAML: invalid type: unit value, expected a string"},
      {"with_null", "{onDrift: [{conditions: c, sync: s, with: }]}",
       "failed to parse YAML: invalid type: unit value, expected a map"},
      {"with_value_number", "{onDrift: [{conditions: c, sync: s, with: {k: 1}}]}",
       "failed to parse YAML: invalid type: integer `1`, expected a string"},
      {"merge_position_case", "{onDrift: [{conditions: c, sync: s, mergePosition: AfterOrigin}]}",
       "failed to parse YAML: unknown variant `AfterOrigin`, expected `beforeOrigin` or "
       "`afterOrigin`"},
      {"merge_position_number", "{onDrift: [{conditions: c, sync: s, mergePosition: 1}]}",
       "failed to parse YAML: invalid type: integer `1`, expected string or map"},
      {"merge_position_null", "{onDrift: [{conditions: c, sync: s, mergePosition: ~}]}",
       "failed to parse YAML: invalid type: unit value, expected string or map"},
      {"entry_key_twice", "{onDrift: [{conditions: c, sync: s, sync: t}]}",
       "failed to parse YAML: duplicate field `sync`"},
      {"empty_conditions", "{onDrift: [{conditions: '', sync: s}]}",
       "invalid spec for kind Asset: on_drift conditions ref must not be empty"},
      {"both_refs_empty", "{onDrift: [{conditions: '', sync: ''}]}",
       "invalid spec for kind Asset: on_drift conditions ref must not be empty"},
      {"second_entry_empty_sync",
       "{onDrift: [{conditions: c, sync: s}, {conditions: c, sync: ''}]}",
       "invalid spec for kind Asset: on_drift sync ref must not be empty"},
      {"read_error_before_check", "{onDrift: [{conditions: '', sync: s}], autoSync: 1}",
       "failed to parse YAML: invalid type: integer `1`, expected a boolean"},
      {"unknown_keys_and_blank_refs", "{owner: me, onDrift: [{conditions: ' ', sync: ' ', x: 1}]}",
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto spec = parse_asset(row.spec);
    EXPECT_EQ(spec ? "" : spec.error(), row.error);
  }
}

// Puts the given name in conditions, the field the merge test compares, and keeps the sync ref the
// same for all entries.
OnDriftEntry entry(const char* name, MergePosition position) {
  return OnDriftEntry{name, "sync", {}, position};
}

// The result is the first list's before_origin entries, then the whole second list, then the first
// list's after_origin entries, each group in its given order. Positions in the second list have no
// effect: in split_around s1 is marked after and s2 before, yet they stay s1, s2 between f2, f3
// and f1.
TEST(AssetSpec, MergesOnDriftListsAroundTheSecond) {
  constexpr auto before = MergePosition::before_origin;
  constexpr auto after = MergePosition::after_origin;
  struct Row {
    const char* name;
    std::vector<OnDriftEntry> first;
    std::vector<OnDriftEntry> second;
    std::vector<const char*> merged;  // conditions names in order
  };
  const Row rows[] = {
      {"split_around",
       {entry("f1", after), entry("f2", before), entry("f3", before)},
       {entry("s1", after), entry("s2", before)},
       {"f2", "f3", "s1", "s2", "f1"}},
      {"empty_first", {}, {entry("s1", after), entry("s2", before)}, {"s1", "s2"}},
      {"empty_second", {entry("f1", after), entry("f2", before)}, {}, {"f2", "f1"}},
      {"both_empty", {}, {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<OnDriftEntry> merged = merge_on_drift_entries(row.first, row.second);
    std::vector<std::string> names;
    for (const OnDriftEntry& e : merged) names.push_back(e.conditions);
    // Turns the expected C strings into std::string so that the comparison is by content, not by
    // pointer.
    EXPECT_EQ(names, std::vector<std::string>(row.merged.begin(), row.merged.end()));
  }
  // Entries come through whole, their own positions untouched.
  const std::vector<OnDriftEntry> merged =
      merge_on_drift_entries({OnDriftEntry{"f", "fs", {{"k", "v"}}, after}},
                             {OnDriftEntry{"s", "ss", {{"a", "b"}}, after}});
  // Both entries say after, but only the first list's position counts, so f moves behind s.
  EXPECT_EQ(merged, (std::vector<OnDriftEntry>{OnDriftEntry{"s", "ss", {{"a", "b"}}, after},
                                               OnDriftEntry{"f", "fs", {{"k", "v"}}, after}}));
}

// These two builders make different variants that can carry the same name, which the
// across_variants row needs.
DesiredCondition sql(const char* name) { return DesiredCondition{SqlCondition{name, "select 1"}}; }
DesiredCondition command(const char* name) {
  return DesiredCondition{CommandCondition{name, {"true"}}};
}

// The name reported is the one whose repeat is met first, not the one that appears first. In a, b,
// b, a the third item repeats b before the fourth repeats a, so b is named; in a, b, a, b the
// third item already repeats a.
TEST(AssetSpec, RefusesTheFirstRepeatedConditionName) {
  struct Row {
    const char* name;
    std::vector<DesiredCondition> conditions;
    const char* error;
  };
  // Names are compared with case, so "a" and "A" differ. SQL and command conditions share one set
  // of names.
  const Row rows[] = {
      {"none", {}, ""},
      {"distinct", {sql("a"), sql("b"), command("c")}, ""},
      {"case_differs", {sql("a"), sql("A")}, ""},
      {"abba_reports_b",
       {sql("a"), sql("b"), sql("b"), sql("a")},
       "invalid spec for kind Asset: on_drift contains duplicate condition name 'b'"},
      {"abab_reports_a",
       {sql("a"), sql("b"), sql("a"), sql("b")},
       "invalid spec for kind Asset: on_drift contains duplicate condition name 'a'"},
      {"across_variants",
       {sql("x"), command("x")},
       "invalid spec for kind Asset: on_drift contains duplicate condition name 'x'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto checked = validate_no_duplicate_condition_names(row.conditions);
    EXPECT_EQ(checked ? "" : checked.error().to_string(), row.error);
  }
}

}  // namespace
}  // namespace vesk::runtime::kind
