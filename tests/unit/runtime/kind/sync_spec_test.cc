/*
 * Covers reading a Sync spec in strict and lenient mode, its validation, and writing it back as
 * YAML. outcome() turns a read into one line, either an error or the summary from describe(), so
 * the read tables compare strings. The write tests go the other way: a spec is serialized, and the
 * text is read again in both modes and compared with the original value.
 */
#include "runtime/kind/sync_spec.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/yaml_text.h"

namespace vesk::runtime::kind {
namespace {

using duration::Duration;
using platform::yaml::Mode;
using test_support::read_yaml_text;
using test_support::write_yaml_text;

// value() throws on text that does not parse, so pass valid durations.
Duration dur(const char* text) { return Duration::parse(text).value(); }

std::string describe(const SyncStep& step) {
  // Angle brackets keep the argument boundaries visible: two arguments give [<dbt><run>], a single
  // one gives [<dbt run>].
  std::string text = "[";
  for (const std::string& arg : step.args) text += fmt::format("<{}>", arg);
  text += "]";
  for (const auto& [name, value] : step.env) text += fmt::format(" {}={}", name, value);
  if (step.identity) text += " identity=" + *step.identity;
  // Shows the duration by its text, which tells apart two spellings of the same length of time.
  if (step.timeout) text += " timeout=" + step.timeout->text();
  return text;
}

std::string describe(const SyncSpec& spec) {
  // Unset parts are left out, so "run [<b>]" alone proves that pre, post, identity and timeout
  // were read as unset.
  std::string text;
  if (spec.pre) text += "pre " + describe(*spec.pre) + "; ";
  text += "run " + describe(spec.run);
  if (spec.post) text += "; post " + describe(*spec.post);
  if (spec.identity) text += "; identity=" + *spec.identity;
  if (spec.timeout) text += "; timeout=" + spec.timeout->text();
  return text;
}

// What a Sync document shows for its spec: a read error as the document's YAML error, then the
// steps' validation in the order pre, run, post; else the spec read.
std::string outcome(const char* yaml, Mode mode) {
  auto spec = read_yaml_text(yaml, mode, read_sync_spec);
  // Wrapping the error in KindError::Yaml adds the "failed to parse YAML: " prefix that the rows
  // expect.
  if (!spec) return KindError{KindError::Yaml{spec.error().to_string()}}.to_string();
  // Lenient reads skip validation, so in that mode "ok" says nothing about empty args or bad env
  // names.
  if (mode == Mode::strict) {
    if (spec->pre) {
      // The argument names the step in the message, as in "pre.args must not be empty". The first
      // failing step ends the function, so later ones are not looked at.
      if (auto valid = spec->pre->validate("pre"); !valid) return valid.error().to_string();
    }
    if (auto valid = spec->run.validate("run"); !valid) return valid.error().to_string();
    if (spec->post) {
      if (auto valid = spec->post->validate("post"); !valid) return valid.error().to_string();
    }
  }
  return "ok: " + describe(*spec);
}

struct Row {
  const char* name;
  const char* yaml;
  const char* expected;
};

TEST(SyncSpecRead, ResourceDocumentsReadStrictlyThenValidate) {
  // A null pre or post counts as absent, but a null run is an error. Unknown keys are ignored and
  // keys are case-sensitive, so timeOut: 5m sets nothing. A repeated args or run is refused, while
  // a repeated env name keeps the last value. {env: {}} lacks both type and args and reports type.
  // A bare 5 is refused as an argument, so it needs quotes. _X1 with an empty value passes the env
  // rule, which lets that row reach the check of post.
  const Row rows[] = {
      {"run_only", "run: {type: Command, args: [dbt, run]}\n", "ok: run [<dbt><run>]"},
      {"all_keys",
       "pre: {type: Command, args: [a], env: {X: '1'}, identity: id, timeout: 10m}\n"
       "run: {type: Command, args: [b]}\npost: {type: Command, args: [c]}\n"
       "identity: sync-id\ntimeout: 1h\n",
       "ok: pre [<a>] X=1 identity=id timeout=10m; run [<b>]; post [<c>]; identity=sync-id; "
       "timeout=1h"},
      {"null_pre_and_post_absent", "pre: ~\nrun: {type: Command, args: [b]}\npost:\n",
       "ok: run [<b>]"},
      {"unknown_and_miscased_keys_ignored",
       "run: {type: Command, args: [b], timeOut: 5m, extra: [1]}\nTimeout: 1h\n", "ok: run [<b>]"},
      {"quoted_number_is_text", "run: {type: Command, args: [sleep, '5']}\n",
       "ok: run [<sleep><5>]"},
      {"env_repeated_key_last_wins", "run: {type: Command, args: [b], env: {A: '1', A: '2'}}\n",
       "ok: run [<b>] A=2"},
      {"env_reference_to_unset_passes",
       "run: {type: Command, args: [b], env: {A: '${NOT_SET_ANYWHERE}'}}\n",
       "ok: run [<b>] A=${NOT_SET_ANYWHERE}"},
      {"spec_scalar", "dbt run\n",
       "failed to parse YAML: invalid type: string \"dbt run\", expected struct SyncSpec"},
      {"spec_null", "~\n",
       "failed to parse YAML: invalid type: unit value, expected struct SyncSpec"},
      {"run_missing", "pre: {type: Command, args: [a]}\n",
       "failed to parse YAML: missing field `run`"},
      {"run_null", "run: ~\n",
       "failed to parse YAML: invalid type: unit value, expected struct SyncStep"},
      {"pre_scalar", "pre: 5\nrun: {type: Command, args: [b]}\n",
       "failed to parse YAML: invalid type: integer `5`, expected struct SyncStep"},
      {"type_missing_before_args", "run: {env: {}}\n",
       "failed to parse YAML: missing field `type`"},
      {"args_missing", "run: {type: Command}\n", "failed to parse YAML: missing field `args`"},
      {"type_lower_case", "run: {type: command, args: [b]}\n",
       "failed to parse YAML: unknown variant `command`, expected `Command`"},
      {"type_number", "run: {type: 5, args: [b]}\n",
       "failed to parse YAML: invalid type: integer `5`, expected string or map"},
      {"arg_bare_number", "run: {type: Command, args: [sleep, 5]}\n",
       "failed to parse YAML: invalid type: integer `5`, expected a string"},
      {"args_scalar", "run: {type: Command, args: dbt run}\n",
       "failed to parse YAML: invalid type: string \"dbt run\", expected a sequence"},
      {"env_null", "run: {type: Command, args: [b], env: ~}\n",
       "failed to parse YAML: invalid type: unit value, expected a map"},
      {"identity_boolean", "run: {type: Command, args: [b]}\nidentity: true\n",
       "failed to parse YAML: invalid type: boolean `true`, expected a string"},
      {"key_twice", "run: {type: Command, args: [b], args: [c]}\n",
       "failed to parse YAML: duplicate field `args`"},
      {"run_twice", "run: {type: Command, args: [b]}\nrun: {type: Command, args: [c]}\n",
       "failed to parse YAML: duplicate field `run`"},
      {"timeout_bare_number", "run: {type: Command, args: [b]}\ntimeout: 30\n",
       "failed to parse YAML: invalid type: integer `30`, expected a string"},
      {"timeout_bad_text", "run: {type: Command, args: [b], timeout: 5 parsecs}\n",
       "failed to parse YAML: unknown time unit \"parsecs\", supported units: ns, us/µs, ms, sec, "
       "min, hours, days, weeks, months, years (and few variations)"},
      {"run_args_empty", "run: {type: Command, args: []}\n",
       "invalid spec for kind Sync: run.args must not be empty"},
      {"pre_reported_before_run",
       "pre: {type: Command, args: []}\nrun: {type: Command, args: []}\n",
       "invalid spec for kind Sync: pre.args must not be empty"},
      {"post_checked_last",
       "run: {type: Command, args: [b], env: {_X1: ''}}\npost: {type: Command, args: []}\n",
       "invalid spec for kind Sync: post.args must not be empty"},
      {"pre_env_leading_digit",
       "pre: {type: Command, args: [a], env: {1X: v}}\nrun: {type: Command, args: [b]}\n",
       "invalid spec for kind Sync: pre.env: invalid environment variable name '1X': must match "
       "[A-Za-z_][A-Za-z0-9_]*"},
      {"run_env_dot", "run: {type: Command, args: [b], env: {A.B: v}}\n",
       "invalid spec for kind Sync: run.env: invalid environment variable name 'A.B': must match "
       "[A-Za-z_][A-Za-z0-9_]*"},
      {"run_env_empty_name", "run: {type: Command, args: [b], env: {'': v}}\n",
       "invalid spec for kind Sync: run.env: invalid environment variable name '': must match "
       "[A-Za-z_][A-Za-z0-9_]*"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(outcome(row.yaml, Mode::strict), row.expected);
  }
}

TEST(SyncSpecRead, CompiledFilesReadLeniently) {
  // Bare scalars become their source text: 1.50 keeps its zero and ~ stays a tilde. run: with
  // nothing after it reads as an empty step and fails for want of type, while run: ~ is a null and
  // is refused. Lenient mode still refuses a wrong case in type and a repeated key, even when both
  // values are null.
  const Row rows[] = {
      {"scalars_as_text",
       "run: {type: Command, args: [sleep, 5, true, ~, 1.50], env: {A: 1}, identity: 42, "
       "timeout: 0}\n",
       "ok: run [<sleep><5><true><~><1.50>] A=1 identity=42 timeout=0"},
      {"empty_pre_and_env", "pre:\nrun:\n  type: Command\n  args: [b]\n  env:\n", "ok: run [<b>]"},
      {"empty_run_is_an_empty_step", "run:\n", "failed to parse YAML: missing field `type`"},
      {"null_run", "run: ~\n",
       "failed to parse YAML: invalid type: unit value, expected struct SyncStep"},
      {"type_still_exact", "run: {type: command, args: [b]}\n",
       "failed to parse YAML: unknown variant `command`, expected `Command`"},
      {"key_twice", "run: {type: Command, args: [b]}\npre: ~\npre: ~\n",
       "failed to parse YAML: duplicate field `pre`"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(outcome(row.yaml, Mode::lenient), row.expected);
  }
}

std::string write_spec(const SyncSpec& spec) {
  return write_yaml_text([&](platform::yaml::Writer& w) { spec.serialize(w); });
}

SyncSpec full_spec() {
  // Holds values that need care when written: a hash sign and quotes inside an argument, "true"
  // and "5" as text, env names out of order and a double blank in a duration. run sets args alone
  // and so shows what its unset fields become.
  return SyncSpec{
      .pre = SyncStep{.args = {"sh", "-c", "echo 'pre' # not a comment"},
                      .env = {{"B", "2"}, {"A", "${HOME}"}},
                      .identity = "pre-id",
                      .timeout = dur("10m")},
      .run = SyncStep{.args = {"dbt", "run", "--select", "{{ asset.modelName }}"}},
      .post = SyncStep{.args = {"true", "5"}, .timeout = dur("1h  30m")},
      .identity = "sync-id",
      .timeout = dur("1h"),
  };
}

TEST(SyncSpecWrite, WritesKeysInOrderAndReadsBackInBothModes) {
  struct WriteRow {
    const char* name;
    SyncSpec spec;
    const char* yaml;
  };
  // Unset pre and post are written as null and an empty env as {}, but unset identity and timeout
  // are left out. Env names are sorted, so B, A in the spec gives A, B. 'true' and '5' are quoted
  // so that a strict read still finds strings.
  const WriteRow rows[] = {
      {"run_only", SyncSpec{.run = SyncStep{.args = {"x"}}},
       "pre: null\nrun:\n  type: Command\n  args:\n  - x\n  env: {}\npost: null\n"},
      {"all_keys", full_spec(),
       "pre:\n  type: Command\n  args:\n  - sh\n  - -c\n  - 'echo ''pre'' # not a comment'\n"
       "  env:\n    A: ${HOME}\n    B: '2'\n  identity: pre-id\n  timeout: 10m\n"
       "run:\n  type: Command\n  args:\n  - dbt\n  - run\n  - --select\n"
       "  - '{{ asset.modelName }}'\n  env: {}\n"
       "post:\n  type: Command\n  args:\n  - 'true'\n  - '5'\n  env: {}\n  timeout: 1h  30m\n"
       "identity: sync-id\ntimeout: 1h\n"},
  };
  for (const WriteRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string text = write_spec(row.spec);
    EXPECT_EQ(text, row.yaml);
    // The same text must serve both modes. A strict read takes pre: null as absent, so the null
    // lines do not break the round trip.
    for (Mode mode : {Mode::strict, Mode::lenient}) {
      auto back = read_yaml_text(text, mode, read_sync_spec);
      ASSERT_TRUE(back) << back.error().to_string();
      EXPECT_EQ(*back, row.spec);
      EXPECT_EQ(describe(*back), describe(row.spec));  // durations by their text too
    }
  }
}

TEST(SyncSpecWrite, HostileTextsReadBackUnchanged) {
  for (const std::string& text : test_support::hostile_texts()) {
    // The trace gives the full size but just the first 40 bytes, so a long text does not flood the
    // output.
    SCOPED_TRACE(testing::Message()
                 << "text of " << text.size() << " bytes: " << text.substr(0, 40));
    // Puts the text in as argument, env name, env value and identity. validate() is not called
    // here, so a text that breaks the rule for env names can still make the round trip.
    const SyncStep step{.args = {text, text}, .env = {{text, text}, {"A", text}}, .identity = text};
    const SyncSpec spec{.pre = step, .run = step, .identity = text};
    const std::string yaml = write_spec(spec);
    for (Mode mode : {Mode::strict, Mode::lenient}) {
      auto back = read_yaml_text(yaml, mode, read_sync_spec);
      ASSERT_TRUE(back) << back.error().to_string() << "\n" << yaml;
      EXPECT_EQ(*back, spec) << yaml;
    }
  }
}

}  // namespace
}  // namespace vesk::runtime::kind
