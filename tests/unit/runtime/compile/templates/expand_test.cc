/*
 * Checks the filling of placeholders in single strings, in the steps of a sync and in conditions,
 * and the lookup of a sync by name. Expansion works in passes over the text: the asset name first,
 * then the model name, then each with key in key order. What a pass inserts is therefore visible
 * to later passes but not to itself or earlier ones. The sync and condition tests then fix which
 * fields are expanded at all.
 */
#include "runtime/compile/templates/expand.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/duration/duration.h"

namespace vesk::runtime::compile::templates {
namespace {

using duration::Duration;

TEST(ExpandTemplateString, ReplacesExactlyTheThreePlaceholderForms) {
  struct Row {
    const char* name;
    const char* text;
    const char* asset;
    const char* model;
    WithMap with;
    const char* expanded;
  };
  // A placeholder matches only with its exact spacing and case, and one with no matching key stays
  // as written. In the no_overlap row, replacing the placeholder leaves "{{ asset.name" followed
  // by " }}", which together look like a new placeholder. The result must stay that way, so a pass
  // has to continue after the inserted text instead of searching from the start again.
  const Row rows[] = {
      {"asset_name_without_model_name",
       "{{ asset.name }}/{{ asset.modelName }}",
       "orders",
       "orders",
       {},
       "orders/orders"},
      {"model_name_set",
       "{{ asset.name }}/{{ asset.modelName }}",
       "orders",
       "stg_orders",
       {},
       "orders/stg_orders"},
      {"every_occurrence", "{{ asset.name }}-{{ asset.name }}", "o", "m", {}, "o-o"},
      {"other_spacing_and_case_stay",
       "{{asset.name}} {{ Asset.name }} {{  asset.name }}",
       "o",
       "m",
       {},
       "{{asset.name}} {{ Asset.name }} {{  asset.name }}"},
      {"with_key", "--select {{ sync.table }}", "o", "m", {{"table", "orders"}}, "--select orders"},
      {"missing_with_key_stays",
       "{{ sync.table }} {{ sync.other }}",
       "o",
       "m",
       {{"table", "orders"}},
       "orders {{ sync.other }}"},
      {"empty_with_leaves_sync_placeholders",
       "{{ asset.name }} {{ sync.table }}",
       "o",
       "m",
       {},
       "o {{ sync.table }}"},
      // A value put in by a later pass is never expanded by an earlier one.
      {"with_value_not_rescanned",
       "{{ sync.k }}",
       "o",
       "m",
       {{"k", "{{ asset.name }}"}},
       "{{ asset.name }}"},
      // A later pass sees what an earlier one inserted.
      {"asset_name_holding_model_placeholder",
       "{{ asset.name }}",
       "x{{ asset.modelName }}",
       "m",
       {},
       "xm"},
      // Keys are applied in order: "a" puts in "{{ sync.b }}", which "b" then fills.
      {"with_keys_in_key_order",
       "{{ sync.a }}",
       "o",
       "m",
       {{"a", "{{ sync.b }}"}, {"b", "B"}},
       "B"},
      {"with_key_applied_before_holds",
       "{{ sync.b }}",
       "o",
       "m",
       {{"a", "A"}, {"b", "{{ sync.a }}"}},
       "{{ sync.a }}"},
      {"no_overlap", "{{ asset.name }} }}", "{{ asset.name", "m", {}, "{{ asset.name }}"},
      {"plain_text", "select 1", "o", "m", {}, "select 1"},
      {"empty", "", "o", "m", {}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(expand_template_string(row.text, TemplateValues{row.asset, row.model, row.with}),
              row.expanded);
  }
}

TEST(ExpandSyncTemplates, ExpandsArgsOnlyAndKeepsAbsentStepsAbsent) {
  // The placeholders in env and identity are there to show that these fields are copied as they
  // are, even though the same text in args would be filled.
  const kind::SyncStep run{
      .type = kind::StepType::command,
      .args = {"dbt", "run", "--select", "{{ asset.modelName }}", "{{ sync.flag }}"},
      .env = {{"TARGET", "{{ asset.name }}"}},
      .identity = "{{ asset.name }}",
      .timeout = Duration::parse("5m").value(),
  };
  const kind::SyncSpec spec{.pre = std::nullopt,
                            .run = run,
                            .post = kind::SyncStep{.args = {"echo", "{{ asset.name }}"}},
                            .identity = "id",
                            .timeout = Duration::parse("1h").value()};
  const WithMap with = {{"flag", "--full-refresh"}};
  const kind::SyncSpec expanded =
      expand_sync_templates(spec, TemplateValues{"orders", "stg_orders", with});

  // Starting from a copy of the input and changing just the two argument lists makes the
  // comparison fail if expansion touches any other field.
  kind::SyncSpec want = spec;
  want.run.args = {"dbt", "run", "--select", "stg_orders", "--full-refresh"};
  want.post->args = {"echo", "orders"};
  EXPECT_EQ(expanded, want);
  EXPECT_FALSE(expanded.pre.has_value());
  // The resource itself is not changed.
  EXPECT_EQ(spec.run.args[3], "{{ asset.modelName }}");
}

// Name, env and identity of the command keep their placeholders; only the words of run are filled,
// here from both the asset name and the with map.
TEST(ExpandConditionTemplates, ExpandsOnlyTheRunOfCommandConditions) {
  const kind::DesiredCondition command{kind::CommandCondition{
      .name = "{{ asset.name }}",
      .run = {"check", "{{ asset.name }}", "{{ sync.table }}"},
      .interval = std::nullopt,
      .env = {{"A", "{{ asset.name }}"}},
      .evaluate_cache_ttl = std::nullopt,
      .timeout = std::nullopt,
      .identity = "{{ asset.name }}",
  }};
  // A SQL condition must come back equal to its input, so the placeholder in its query is still
  // there afterwards.
  const kind::DesiredCondition sql{
      kind::SqlCondition{.name = "rows",
                         .query = "select count(*) > 0 from {{ asset.name }}",
                         .interval = {},
                         .evaluate_cache_ttl = {},
                         .timeout = {}}};
  const WithMap with = {{"table", "t"}};
  const TemplateValues values{"orders", "orders", with};

  kind::DesiredCondition want = command;
  std::get<kind::CommandCondition>(want.variant).run = {"check", "orders", "t"};
  EXPECT_EQ(expand_condition_templates(command, values), want);
  EXPECT_EQ(expand_condition_templates(sql, values), sql);
}

// The same map is asked before and after "build" is added, so the outcome depends on the key
// alone; a default-constructed spec is enough to be found. The match is case-sensitive, which is
// why "Build" is still refused.
TEST(RequireSyncRef, RefusesANameThatIsNoSync) {
  SyncMap syncs;
  auto missing = require_sync_ref(syncs, "build");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "unresolved reference: Sync 'build' not found");
  syncs.emplace("build", kind::SyncSpec{});
  EXPECT_TRUE(require_sync_ref(syncs, "build"));
  EXPECT_FALSE(require_sync_ref(syncs, "Build"));
}

}  // namespace
}  // namespace vesk::runtime::compile::templates
