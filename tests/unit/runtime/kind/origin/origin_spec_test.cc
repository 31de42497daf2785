/*
 * Checks how the spec of an Origin document is read and validated. parse_origin() wraps a spec in
 * a full document and runs it through parse_kinds, so an expected error carries the prefix of the
 * stage that raised it: "failed to parse YAML" for reading, "invalid spec for kind Origin" for
 * validation. A validation row needs a spec that reads without error.
 */
#include "runtime/kind/origin/origin_spec.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/kind/parse_kinds.h"

namespace vesk::runtime::kind::origin {
namespace {

std::expected<OriginSpec, std::string> parse_origin(const std::string& spec) {
  // The spec lands on the same line as "spec: ", so callers pass a scalar or flow-style YAML; a
  // block mapping would not fit there.
  auto kinds = parse_kinds(
      "kind: Origin\napiVersion: vesk.dev/v1alpha1\nmetadata:\n  name: shop\n"
      "spec: " +
      spec + "\n");
  if (!kinds) return std::unexpected(kinds.error().to_string());
  // The text holds a single document of kind Origin, so front() exists once parsing has succeeded
  // and std::get finds its alternative.
  return std::get<VeskKind::Origin>(kinds->front().variant).spec;
}

TEST(OriginSpec, ReadsAllFields) {
  auto minimal = parse_origin("{type: DBT, connection: dbt, projectDir: ./shop}");
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_EQ(*minimal, (OriginSpec{"dbt", "./shop", std::nullopt, std::nullopt, {}}));

  // type is not the first key here, so the tag is found wherever it stands. autoSync: false must
  // arrive as a set false, which differs from the nullopt of an absent key.
  auto full = parse_origin(
      "{projectDir: p, type: DBT, connection: c, defaultSync: {sync: s, with: {k: v}}, "
      "autoSync: false, env: {DBT_TARGET: prod}}");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(*full, (OriginSpec{
                       "c", "p", DefaultSync{"s", {{"k", "v"}}}, false, {{"DBT_TARGET", "prod"}}}));

  // An explicit ~ and a key with nothing after it both count as absent for these two optional
  // fields.
  auto nulls =
      parse_origin("{type: DBT, connection: c, projectDir: p, defaultSync: ~, autoSync: }");
  ASSERT_TRUE(nulls) << nulls.error();
  EXPECT_FALSE(nulls->default_sync);
  EXPECT_FALSE(nulls->auto_sync);
}

TEST(OriginSpec, ReadsAndValidatesInOrder) {
  struct Row {
    const char* name;
    const char* spec;
    const char* error;
  };
  // Rows with two faults fix which one is reported: {type: DBT} lacks both required keys and names
  // connection, and an empty projectDir is reported before the bad env name 1X. A null env is an
  // error, unlike a null defaultSync. An undefined ${NOPE} raises no error at this stage.
  const Row rows[] = {
      {"not_a_mapping", "dbt",
       "failed to parse YAML: invalid type: string \"dbt\", expected internally tagged enum "
       "OriginSpec"},
      {"no_type", "{connection: c, projectDir: p}", "failed to parse YAML: missing field `type`"},
      {"type_lower_case", "{type: dbt, connection: c, projectDir: p}",
       "failed to parse YAML: unknown variant `dbt`, expected `DBT`"},
      {"both_required_missing", "{type: DBT}", "failed to parse YAML: missing field `connection`"},
      {"project_dir_missing", "{type: DBT, connection: c}",
       "failed to parse YAML: missing field `projectDir`"},
      {"connection_twice", "{type: DBT, connection: c, connection: d, projectDir: p}",
       "failed to parse YAML: duplicate field `connection`"},
      {"project_dir_number", "{type: DBT, connection: c, projectDir: 7}",
       "failed to parse YAML: invalid type: integer `7`, expected a string"},
      {"default_sync_scalar", "{type: DBT, connection: c, projectDir: p, defaultSync: s}",
       "failed to parse YAML: invalid type: string \"s\", expected struct DefaultSync"},
      {"default_sync_without_sync", "{type: DBT, connection: c, projectDir: p, defaultSync: {}}",
       "failed to parse YAML: missing field `sync`"},
      {"with_value_bool",
       "{type: DBT, connection: c, projectDir: p, defaultSync: {sync: s, with: {a: true}}}",
       "failed to parse YAML: invalid type: boolean `true`, expected a string"},
      {"auto_sync_text", "{type: DBT, connection: c, projectDir: p, autoSync: 'no'}",
       "failed to parse YAML: invalid type: string \"no\", expected a boolean"},
      {"env_null", "{type: DBT, connection: c, projectDir: p, env: ~}",
       "failed to parse YAML: invalid type: unit value, expected a map"},
      {"empty_connection", "{type: DBT, connection: '', projectDir: ''}",
       "invalid spec for kind Origin: connection must not be empty"},
      {"empty_project_dir", "{type: DBT, connection: c, projectDir: '', env: {1X: a}}",
       "invalid spec for kind Origin: projectDir must not be empty"},
      {"env_key", "{type: DBT, connection: c, projectDir: p, env: {A: '${UNDEFINED}', 9LIVES: a}}",
       "invalid spec for kind Origin: env: invalid environment variable name '9LIVES': must match "
       "[A-Za-z_][A-Za-z0-9_]*"},
      {"undefined_reference_passes",
       "{type: DBT, connection: c, projectDir: p, env: {A: '${NOPE}'}}", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto spec = parse_origin(row.spec);
    // Success maps to the empty string, which is what the last row expects.
    EXPECT_EQ(spec ? "" : spec.error(), row.error);
  }
}

}  // namespace
}  // namespace vesk::runtime::kind::origin
