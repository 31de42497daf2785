/*
 * Checks the reading and validation of an Identity spec by way of parse_kinds(), the entry point
 * for whole documents. parse_identity() puts each spec into a minimal document and reduces the
 * result to a spec or an error text, which both tests use. The first test pins the messages, with
 * "" for a spec that passes; the second checks that accepted values are not altered.
 */
#include "runtime/kind/identity_spec.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/kind/parse_kinds.h"

namespace vesk::runtime::kind {
namespace {

// The spec is placed after "spec: " on the same line, so it has to be a flow value such as {type:
// env, env: {A: b}}; a block mapping would not fit there.
std::expected<IdentitySpec, std::string> parse_identity(const std::string& spec) {
  auto kinds = parse_kinds(
      "kind: Identity\napiVersion: vesk.dev/v1alpha1\nmetadata:\n  name: id\n"
      "spec: " +
      spec + "\n");
  if (!kinds) return std::unexpected(kinds.error().to_string());
  // The text holds one document, so front() is the only result expected. The spec is copied out,
  // because kinds is local and ends with this call.
  return std::get<VeskKind::Identity>(kinds->front().variant).spec;
}

TEST(IdentitySpec, ReadsAndValidatesInOrder) {
  struct Row {
    const char* name;
    const char* spec;
    const char* error;
  };
  // Read errors come before validation, so an empty env or an empty key is reported only when the
  // tag and the types are right. There is one variant, so index 0 is accepted and index 1 is out
  // of range. The same float key gets two messages: inside env a string is expected, in the spec
  // itself a field identifier. Names are checked only for emptiness, so 1X and A-B pass here,
  // although validate_env_keys() would refuse them.
  const Row rows[] = {
      {"not_a_mapping", "[env]",
       "failed to parse YAML: invalid type: sequence, expected internally tagged enum "
       "IdentitySpec"},
      {"null", "~",
       "failed to parse YAML: invalid type: unit value, expected internally tagged enum "
       "IdentitySpec"},
      {"no_type_even_with_env", "{env: {A: b}}", "failed to parse YAML: missing field `type`"},
      {"type_twice", "{type: env, env: {A: b}, type: env}",
       "failed to parse YAML: duplicate field `type`"},
      {"type_capitalised", "{type: Env, env: {A: b}}",
       "failed to parse YAML: unknown variant `Env`, expected `env`"},
      {"type_capitals", "{type: ENV, env: {A: b}}",
       "failed to parse YAML: unknown variant `ENV`, expected `env`"},
      {"type_boolean", "{type: true, env: {A: b}}",
       "failed to parse YAML: invalid type: boolean `true`, expected variant identifier"},
      {"type_mapping", "{type: {}, env: {A: b}}",
       "failed to parse YAML: invalid type: map, expected variant identifier"},
      {"type_index_too_large", "{type: 1, env: {A: b}}",
       "failed to parse YAML: invalid value: integer `1`, expected variant index 0 <= i < 1"},
      {"no_env", "{type: env}", "failed to parse YAML: missing field `env`"},
      {"env_twice", "{type: env, env: {A: b}, env: {A: c}}",
       "failed to parse YAML: duplicate field `env`"},
      {"env_not_a_map", "{type: env, env: [A]}",
       "failed to parse YAML: invalid type: sequence, expected a map"},
      {"env_null", "{type: env, env: }",
       "failed to parse YAML: invalid type: unit value, expected a map"},
      {"value_number", "{type: env, env: {PORT: 5432}}",
       "failed to parse YAML: invalid type: integer `5432`, expected a string"},
      {"value_null", "{type: env, env: {A: ~}}",
       "failed to parse YAML: invalid type: unit value, expected a string"},
      {"key_float", "{type: env, env: {1.5: a}}",
       "failed to parse YAML: invalid type: floating point `1.5`, expected a string"},
      {"key_float_in_spec", "{type: env, 1.5: x, env: {A: b}}",
       "failed to parse YAML: invalid type: floating point `1.5`, expected field identifier"},
      {"empty_env", "{type: env, env: {}}",
       "invalid spec for kind Identity: spec.env must not be empty"},
      {"empty_key", "{type: env, env: {A: b, '': c}}",
       "invalid spec for kind Identity: spec.env keys must not be empty"},
      {"loose_keys_and_values_pass", "{type: env, description: x, env: {1X: '', A-B: '5432'}}", ""},
      {"type_index", "{type: 0, env: {A: b}}", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto spec = parse_identity(row.spec);
    EXPECT_EQ(spec ? "" : spec.error(), row.error);
  }
}

TEST(IdentitySpec, KeepsValuesAsWritten) {
  auto spec = parse_identity("{env: {TOKEN: '${SECRET}', '1X': '', PORT: '5432'}, type: env}");
  ASSERT_TRUE(spec) << spec.error();
  // ${SECRET} must come back unexpanded, and the quoted '5432' as text. The map is sorted, so the
  // order in which the YAML lists the names has no effect on the comparison.
  EXPECT_EQ(spec->env, (subprocess::EnvMap{{"1X", ""}, {"PORT", "5432"}, {"TOKEN", "${SECRET}"}}));
}

}  // namespace
}  // namespace vesk::runtime::kind
