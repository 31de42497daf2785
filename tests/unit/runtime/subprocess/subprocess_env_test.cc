/*
 * Exercises build_subprocess_env, which layers a child's environment from allow-listed host
 * variables, then optional identity entries, then step entries, with later layers winning. Values
 * from the last two layers may hold ${NAME} references, which are looked up in the host
 * environment. Each test first arranges the real process environment through HostEnv, since the
 * builder reads it directly, and keeps that object alive across the calls. Failures are compared
 * by their rendered text.
 */
#include "runtime/subprocess/subprocess_env.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "support/net/scratch.h"

namespace vesk::runtime::subprocess {
namespace {

using test_support::net::ScopedEnv;

// Sets the given host variables for the length of a test.
class HostEnv {
 public:
  using Entry = std::pair<std::string, std::optional<std::string>>;
  // An entry without a value unsets the variable, which differs from setting it to empty text: an
  // empty variable is still copied and expands to nothing, an unset one is an error when
  // referenced.
  HostEnv(std::initializer_list<Entry> entries) {
    for (const auto& [name, value] : entries) {
      if (value) {
        scoped_.set(name, *value);
      } else {
        scoped_.unset(name);
      }
    }
  }

 private:
  ScopedEnv scoped_;
};

// Gives empty text on success, so a build that should have failed shows up as a mismatch with the
// expected message instead of reading an error that is not there.
std::string render(const std::expected<EnvMap, SubprocessEnvError>& built) {
  return built ? "" : built.error().to_string();
}

TEST(BuildSubprocessEnv, CopiesOnlyAllowListedHostVariables) {
  // The result is compared as a whole map, so allow-listed names must be set or unset here; a TZ
  // left over from the machine running the test would otherwise appear as an extra entry. PWD,
  // SHELL and the secret are set to prove that they are left out.
  const HostEnv host{
      {"PATH", "/usr/bin:/bin"}, {"HOME", "/home/u"},           {"USER", "u"},
      {"LOGNAME", std::nullopt}, {"LANG", "C.UTF-8"},           {"LC_ALL", std::nullopt},
      {"LC_CTYPE", ""},  // set to the empty text: still copied
      {"TZ", std::nullopt},      {"TMPDIR", "/tmp/u"},          {"PWD", "/work"},
      {"SHELL", "/bin/sh"},      {"VESK_TEST_SECRET", "s3cret"}};
  auto built = build_subprocess_env(nullptr, {});
  ASSERT_TRUE(built) << render(built);
  const EnvMap expected = {{"PATH", "/usr/bin:/bin"}, {"HOME", "/home/u"}, {"USER", "u"},
                           {"LANG", "C.UTF-8"},       {"LC_CTYPE", ""},    {"TMPDIR", "/tmp/u"}};
  EXPECT_EQ(*built, expected);
}

TEST(BuildSubprocessEnv, ExpandsStepValues) {
  // VESK_T_MISSING is unset explicitly so that the undefined row does not depend on the
  // surrounding environment.
  const HostEnv host{{"PATH", "/usr/bin"},
                     {"VESK_T_A", "alpha"},
                     {"VESK_T_B", "beta"},
                     {"VESK_T_EMPTY", ""},
                     {"VESK_T_NESTED", "${VESK_T_A}"},
                     {"VESK_T_MISSING", std::nullopt}};
  struct Row {
    const char* name;
    std::string key;
    std::string value;
    const char* expected;  // the built value of `key`, or the error text
    bool fails;
  };
  // A dollar sign has meaning only directly before an opening brace, so $HOME stays text and
  // $${VESK_T_A} gives $alpha. A name runs to the first closing brace: ${A${B}} yields the name
  // A${B, which is invalid, and ${VESK_T_A}} leaves one brace over as text. Inserted values are
  // not expanded again. The PATH row reads the host's /usr/bin while replacing the copied PATH
  // entry.
  const Row rows[] = {
      {"plain", "OUT", "hello", "hello", false},
      {"lone_dollar", "OUT", "$", "$", false},
      {"dollar_name_is_text", "OUT", "$HOME", "$HOME", false},
      {"dollar_inside", "OUT", "a$b", "a$b", false},
      {"trailing_dollar", "OUT", "price: 5$", "price: 5$", false},
      {"brace_alone", "OUT", "{x}", "{x}", false},
      {"two_references", "OUT", "${VESK_T_A}${VESK_T_B}", "alphabeta", false},
      {"text_around", "OUT", "pre-${VESK_T_A}-post", "pre-alpha-post", false},
      {"dollar_before_reference", "OUT", "$${VESK_T_A}", "$alpha", false},
      {"brace_after_reference", "OUT", "${VESK_T_A}}", "alpha}", false},
      {"empty_variable", "OUT", "x${VESK_T_EMPTY}y", "xy", false},
      {"substitution_not_rescanned", "OUT", "${VESK_T_NESTED}", "${VESK_T_A}", false},
      {"replaces_allow_listed", "PATH", "/opt/tools/bin:${PATH}", "/opt/tools/bin:/usr/bin", false},
      {"unclosed", "OUT", "abc${X", "invalid ${...} template: unclosed '${' template", true},
      {"unclosed_after_good", "OUT", "${VESK_T_A} ${",
       "invalid ${...} template: unclosed '${' template", true},
      {"empty_name", "OUT", "${}",
       "invalid ${...} template: invalid variable name '' in ${...} template", true},
      {"leading_digit_name", "OUT", "${1X}",
       "invalid ${...} template: invalid variable name '1X' in ${...} template", true},
      {"hyphen_name", "OUT", "${A-B}",
       "invalid ${...} template: invalid variable name 'A-B' in ${...} template", true},
      {"blank_in_name", "OUT", "${ VESK_T_A }",
       "invalid ${...} template: invalid variable name ' VESK_T_A ' in ${...} template", true},
      {"nested", "OUT", "${A${B}}",
       "invalid ${...} template: invalid variable name 'A${B' in ${...} template", true},
      {"undefined", "OUT", "x${VESK_T_MISSING}",
       "undefined environment variable 'VESK_T_MISSING' referenced in ${...} template", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto built = build_subprocess_env(nullptr, {{row.key, row.value}});
    // The expected column holds either a value or a message, so this flag decides how to read it;
    // a failed build has no map to look into.
    if (row.fails) {
      EXPECT_EQ(render(built), row.expected);
      continue;
    }
    ASSERT_TRUE(built) << render(built);
    EXPECT_EQ(built->at(row.key), row.expected);
    // A referenced host variable outside the allow-list is not passed on itself.
    EXPECT_FALSE(built->contains("VESK_T_A"));
  }
}

TEST(BuildSubprocessEnv, RefusesBadKeysAndNulValues) {
  const HostEnv host{{"VESK_T_A", "alpha"}};
  struct Row {
    const char* name;
    EnvMap step;
    const char* error;
  };
  // These rows also fix which error wins. A bad key is reported before its own malformed value,
  // and entries are handled in name order, so A's undefined variable is reported ahead of B's
  // unclosed template even though B is listed first. The explicit lengths, 7 and 12, keep the
  // embedded NUL in the string.
  const Row rows[] = {
      {"leading_digit",
       {{"1ABC", "x"}},
       "invalid environment variable name '1ABC': must match [A-Za-z_][A-Za-z0-9_]*"},
      {"hyphen",
       {{"MY-VAR", "x"}},
       "invalid environment variable name 'MY-VAR': must match [A-Za-z_][A-Za-z0-9_]*"},
      {"empty",
       {{"", "x"}},
       "invalid environment variable name '': must match [A-Za-z_][A-Za-z0-9_]*"},
      {"non_ascii",
       {{"CAF\xc3\x89", "x"}},
       "invalid environment variable name 'CAF\xc3\x89': must match [A-Za-z_][A-Za-z0-9_]*"},
      {"key_before_value",
       {{"MY-VAR", "${"}},
       "invalid environment variable name 'MY-VAR': must match [A-Za-z_][A-Za-z0-9_]*"},
      // The value would reach the child cut short at the NUL; it never appears in the message.
      {"nul_in_value",
       {{"TOKEN", std::string("s3cr\0et", 7)}},
       "nul byte found in environment variable 'TOKEN'"},
      {"nul_beside_reference",
       {{"TOKEN", std::string("${VESK_T_A}\0", 12)}},
       "nul byte found in environment variable 'TOKEN'"},
      {"first_in_name_order",
       {{"B", "${"}, {"A", "${VESK_T_MISSING_TOO}"}},
       "undefined environment variable 'VESK_T_MISSING_TOO' referenced in ${...} template"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(render(build_subprocess_env(nullptr, row.step)), row.error);
  }
}

TEST(BuildSubprocessEnv, StepEntriesOverrideIdentityEntries) {
  const HostEnv host{{"HOME", "/home/u"}, {"VESK_T_A", "alpha"}};
  // Each key shows one rule: X is overridden by the step, Y proves that identity values are
  // expanded too, and HOME proves that identity beats the copied host value.
  const EnvMap identity = {{"X", "from-identity"}, {"Y", "${VESK_T_A}"}, {"HOME", "/id"}};
  const EnvMap step = {{"X", "from-step"}};
  auto built = build_subprocess_env(&identity, step);
  ASSERT_TRUE(built) << render(built);
  EXPECT_EQ(built->at("X"), "from-step");
  EXPECT_EQ(built->at("Y"), "alpha");
  EXPECT_EQ(built->at("HOME"), "/id");

  // Identity keys obey the same name rule as step keys, and one bad key fails the build although
  // the step itself is valid.
  const EnvMap bad_identity = {{"BAD-KEY", "v"}};
  EXPECT_EQ(render(build_subprocess_env(&bad_identity, step)),
            "invalid environment variable name 'BAD-KEY': must match [A-Za-z_][A-Za-z0-9_]*");
}

TEST(BuildSubprocessEnv, SkipsHostEntriesThatAreNotUtf8) {
  // The byte c3 opens a two-byte UTF-8 sequence that never continues, and ff cannot occur in UTF-8
  // at all. Such a variable is left out when copied, without failing the build, but a reference to
  // it fails as if it were undefined.
  const HostEnv host{{"LANG", "\xc3"}, {"TZ", "UTC"}, {"VESK_T_BAD", "ok\xff"}};
  auto built = build_subprocess_env(nullptr, {});
  ASSERT_TRUE(built) << render(built);
  EXPECT_FALSE(built->contains("LANG"));
  EXPECT_EQ(built->at("TZ"), "UTC");
  EXPECT_EQ(render(build_subprocess_env(nullptr, {{"OUT", "${VESK_T_BAD}"}})),
            "undefined environment variable 'VESK_T_BAD' referenced in ${...} template");
}

TEST(BuildSubprocessEnv, ReadsTheHostEnvironmentAtEachCall) {
  const HostEnv host{{"TMPDIR", "/tmp/one"}, {"VESK_T_A", "one"}};
  const EnvMap step = {{"OUT", "${VESK_T_A}"}};
  auto first = build_subprocess_env(nullptr, step);
  ASSERT_TRUE(first) << render(first);
  EXPECT_EQ(first->at("OUT"), "one");
  EXPECT_EQ(first->at("TMPDIR"), "/tmp/one");

  // Changes both a copied and a referenced variable between two calls with the same step, so a
  // host environment remembered from the first call would fail either check below.
  ScopedEnv changed;
  changed.set("TMPDIR", "/tmp/two");
  changed.set("VESK_T_A", "two");
  auto second = build_subprocess_env(nullptr, step);
  ASSERT_TRUE(second) << render(second);
  EXPECT_EQ(second->at("OUT"), "two");
  EXPECT_EQ(second->at("TMPDIR"), "/tmp/two");
}

}  // namespace
}  // namespace vesk::runtime::subprocess
