/*
 * Checks how an on-drift entry is written as YAML and which YAML is accepted when it is read. One
 * helper collects what serialize emits as text, and the other runs the reader over text in lenient
 * mode, so the tests can compare exact output, whole entries or error messages. Two tests send
 * entries through both helpers in turn, while the last one gives handwritten YAML to the reader
 * alone.
 */
#include "runtime/compile/resolved_on_drift_entry.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/yaml_text.h"

namespace vesk::runtime::compile {
namespace {

using duration::Duration;
using platform::yaml::Mode;
using test_support::read_yaml_text;
using test_support::write_yaml_text;

// The text must be a valid duration, as the parse result is unwrapped here without a check.
Duration dur(const char* text) { return Duration::parse(text).value(); }

std::string write(const ResolvedOnDriftEntry& entry) {
  return write_yaml_text([&](platform::yaml::Writer& writer) { entry.serialize(writer); });
}

platform::yaml::Read<ResolvedOnDriftEntry> read(const std::string& yaml) {
  return read_yaml_text(yaml, Mode::lenient, read_resolved_on_drift_entry);
}

// Holds one condition of each kind, and a sync with pre and run but no post, so a round trip
// covers both set and absent fields. The "${HOME}/prod" value has to come back with its characters
// unchanged, because the test compares whole entries.
ResolvedOnDriftEntry full_entry() {
  ResolvedOnDriftEntry entry;
  entry.conditions = {
      kind::DesiredCondition{kind::FreshnessCondition{.name = "recent",
                                                      .max_age = dur("1h"),
                                                      .interval = dur("10m"),
                                                      .column = "updated_at",
                                                      .timeout = dur("30s")}},
      kind::DesiredCondition{kind::SqlCondition{.name = "counts", .query = "select true"}},
      kind::DesiredCondition{kind::CommandCondition{.name = "test",
                                                    .run = {"dbt", "test", "-s", "orders"},
                                                    .env = {{"TARGET", "${HOME}/prod"}},
                                                    .identity = "runner"}},
  };
  entry.conditions_ref = "orders-checks";
  entry.sync.pre = kind::SyncStep{.args = {"echo", "pre"}};
  entry.sync.run =
      kind::SyncStep{.args = {"dbt", "run"}, .env = {{"A", "1"}}, .timeout = dur("1h")};
  entry.sync.identity = "deployer";
  entry.sync_ref_name = "orders-sync";
  return entry;
}

// The exact text pins the key order and the treatment of unset fields: interval, evaluateCacheTtl,
// pre and post appear as null, an empty env as {}, while unset timeouts and identities are left
// out. The argument is quoted as 'true' because a plain true in YAML is a boolean, not a string.
TEST(ResolvedOnDriftEntry, WritesAllFourKeysInOrder) {
  ResolvedOnDriftEntry entry;
  entry.conditions = {kind::DesiredCondition{kind::SqlCondition{.name = "c", .query = "select 1"}}};
  entry.conditions_ref = "checks";
  entry.sync.run.args = {"true"};
  entry.sync_ref_name = "fix";
  EXPECT_EQ(write(entry),
            "conditions:\n"
            "- type: SQL\n"
            "  name: c\n"
            "  query: select 1\n"
            "  interval: null\n"
            "  evaluateCacheTtl: null\n"
            "conditionsRef: checks\n"
            "sync:\n"
            "  pre: null\n"
            "  run:\n"
            "    type: Command\n"
            "    args:\n"
            "    - 'true'\n"
            "    env: {}\n"
            "  post: null\n"
            "syncRefName: fix\n");
  // With no conditions and both names empty, the keys must still be written, since the reader
  // reports an absent key as a missing field.
  ResolvedOnDriftEntry empty;
  empty.sync.run.args = {"x"};
  EXPECT_EQ(read(write(empty)).value(), empty);
}

TEST(ResolvedOnDriftEntry, ReadsBackWhatItWrites) {
  const ResolvedOnDriftEntry entry = full_entry();
  auto back = read(write(entry));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, entry);

  // Each text is used for both names and must come back exactly. The YAML is printed on failure
  // because the written form shows whether the quoting or the reading went wrong.
  for (const std::string& name : test_support::hostile_texts()) {
    ResolvedOnDriftEntry named = entry;
    named.conditions_ref = name;
    named.sync_ref_name = name;
    const std::string text = write(named);
    auto again = read(text);
    ASSERT_TRUE(again) << again.error().to_string() << "\n" << text;
    EXPECT_EQ(again->conditions_ref, name);
    EXPECT_EQ(again->sync_ref_name, name);
  }
}

TEST(ResolvedOnDriftEntry, ReadsACompiledFilesEntryLeniently) {
  struct Row {
    const char* name;
    const char* yaml;
    const char* expected;  // "ok" with the two names, or the reader's message
  };
  // Names take scalars of other types as text, so 42 reads as "42", yet a condition's query
  // refuses 42. Missing fields are looked for only after the present ones are read: the duplicate
  // key and bad condition rows also lack sync but report their own error. Among missing fields,
  // conditions is named before sync.
  const Row rows[] = {
      {"names_take_any_scalar",
       "conditions: []\nconditionsRef: 42\nsync: {run: {type: Command, args: [b]}}\n"
       "syncRefName: true\n",
       "ok 42 true"},
      {"unknown_keys_skipped",
       "with: {a: b}\nconditions: []\nconditionsRef: c\nmergePosition: append\n"
       "sync: {run: {type: Command, args: [b]}}\nsyncRefName: s\n",
       "ok c s"},
      {"empty_conditions_value",
       "conditions:\nconditionsRef: c\nsync: {run: {type: Command, args: [b]}}\nsyncRefName: s\n",
       "ok c s"},
      {"empty_value_names_conditions", "", "missing field `conditions`"},
      {"missing_sync_only", "conditions: []\nconditionsRef: c\nsyncRefName: s\n",
       "missing field `sync`"},
      {"missing_both_names", "conditions: []\nsync: {run: {type: Command, args: [b]}}\n",
       "missing field `conditionsRef`"},
      {"missing_conditions_and_sync", "conditionsRef: c\nsyncRefName: s\n",
       "missing field `conditions`"},
      {"duplicate_key", "conditions: []\nconditions: []\n", "duplicate field `conditions`"},
      {"not_a_mapping", "[a, b]\n", "invalid type: sequence, expected struct ResolvedOnDriftEntry"},
      {"condition_type_as_index",
       "conditions: [{type: 1, name: c, query: q}]\nconditionsRef: c\nsyncRefName: s\n",
       "unknown variant `1`, expected one of `Freshness`, `SQL`, `Command`"},
      {"condition_text_field_strict",
       "conditions: [{type: SQL, name: c, query: 42}]\nconditionsRef: c\nsyncRefName: s\n",
       "invalid type: integer `42`, expected a string"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto entry = read(row.yaml);
    // Success and failure both become one string, so a row that should fail but reads shows up as
    // an "ok" text in the mismatch.
    EXPECT_EQ(entry ? "ok " + entry->conditions_ref + " " + entry->sync_ref_name
                    : entry.error().to_string(),
              row.expected);
  }
}

}  // namespace
}  // namespace vesk::runtime::compile
