/*
 * Parses YAML texts with parse_vesk_config and compares the outcome with one expected line:
 * describe() of the configuration, or the full error message. read() folds both outcomes into that
 * one string, so a table can mix accepted and refused inputs. The fixture sets HOME to a fixed
 * directory before a test body runs, because the default state directory is built from it and
 * appears in the expected lines. The layout of describe() is part of the expectations, so a change
 * to it has to be carried into the tables and templates below.
 */
#include "runtime/config/vesk_config.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/net/scratch.h"

namespace vesk::runtime::config {
namespace {

using namespace std::string_literals;

// A present text is put in quotes and an absent one prints as a bare dash. In the backend section
// `prefix: ~` comes out as - while `region: 'null'` comes out as 'null'.
std::string opt(const std::optional<std::string>& value) {
  return value ? "'" + *value + "'" : "-";
}
// Numbers carry no quotes, since 0 cannot be mistaken for the dash of an absent value. This is how
// `maxControllers: 0` is told from `maxControllers: ~`.
std::string opt(const std::optional<std::uint64_t>& value) {
  return value ? std::to_string(*value) : "-";
}
// Puts the text as written beside the seconds it came to, so a test checks the kept spelling and
// the arithmetic at once. A part below one second shows only as +ns, without its amount.
std::string span(const duration::Duration& d) {
  return fmt::format("{}={}s{}", d.text(), d.secs(), d.subsec_nanos() ? "+ns" : "");
}

// Every field of a configuration on one line, texts quoted so that "" and "~" stay apart.
std::string describe(const VeskConfig& c) {
  // Arguments meet their placeholders by position. Swapping two of the numbers would still compile
  // and would show only as mismatches in the expected lines.
  std::string text = fmt::format(
      "backend '{}' {} {} {}; slack {}; grace {} controllers {} ttl {} retry {} attempts {} "
      "evaluate {} sync {}; dir '{}'; timeout {}",
      c.backend.type, opt(c.backend.prefix), opt(c.backend.bucket), opt(c.backend.region),
      c.notify.slack ? "'" + c.notify.slack->channel + "'" : "-",
      opt(c.termination_grace_period_seconds), opt(c.max_controllers), c.lock_ttl_seconds,
      c.lock_retry_interval_seconds, c.lock_retry_max_attempts, opt(c.max_evaluate_concurrency),
      opt(c.max_sync_concurrency), c.vesk_dir.string(), span(c.default_timeout));
  // The export part is added only when the section is present. A row that expects
  // defaults_described therefore also checks that no export was configured.
  if (const auto& e = c.export_config) {
    text += fmt::format("; export '{}' '{}' {} {} {}", e->connection, e->dataset,
                        e->format == ExportFormat::jsonl ? "jsonl" : "duckdb", span(e->interval),
                        e->timeout ? span(*e->timeout) : "-");
  }
  return text;
}

// The two kinds of outcome cannot be confused: a description begins with "backend '", a message
// with "yaml parse error".
std::string read(const std::string& yaml) {
  auto config = parse_vesk_config(yaml);
  return config ? describe(*config) : config.error().to_string();
}

// The description when no known key is set. Its directory holds only under the fixture's HOME, and
// the export_defaults row appends its own export part to it.
constexpr const char* defaults_described =
    "backend 'local' - - -; slack -; grace - controllers - ttl 3600 retry 900 attempts 3 "
    "evaluate - sync -; dir '/home/tester/.vesk'; timeout 1h=3600s";

// The texts are std::string because some rows build them at run time with fmt::format or by
// concatenation.
struct Row {
  const char* name;
  std::string yaml;
  std::string expected;  // describe() of the result, or the full error message
};

// Holds the environment override as a member, so it lasts as long as the test that uses it.
class VeskConfigRead : public ::testing::Test {
 protected:
  // Without a fixed HOME the default directory would depend on who runs the tests, and the rows
  // expecting /home/tester/.vesk would fail.
  VeskConfigRead() { env_.set("HOME", "/home/tester"); }

  // Uses EXPECT_EQ and not ASSERT_EQ, so one failing row does not hide the rows after it. The
  // trace adds the row's name to the failure.
  static void check(const std::initializer_list<Row>& rows) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      EXPECT_EQ(read(row.yaml), row.expected);
    }
  }

 private:
  test_support::net::ScopedEnv env_;
};

// A text without content, or with just a document start, counts as a mapping without keys, but an
// explicit ~ is a null value and is refused. Unknown keys are skipped even when they repeat, as
// `someday` does. Keys are matched by exact case, so `LockTtlSeconds: 5` is unknown as well and
// the ttl stays 3600.
TEST_F(VeskConfigRead, EmptyTextsGiveEveryDefault) {
  check({
      {"empty_text", "", defaults_described},
      {"only_comments", "# nothing here\n\n# yet\n", defaults_described},
      {"bare_document_start", "---\n", defaults_described},
      {"unknown_keys_only", "someday: [1, {a: b}]\nLockTtlSeconds: 5\nsomeday: again\n",
       defaults_described},
      {"null_document", "~\n",
       "yaml parse error: invalid type: unit value, expected struct VeskConfig"},
      {"sequence_document", "- backend\n",
       "yaml parse error: invalid type: sequence, expected struct VeskConfig"},
      {"text_document", "backend\n",
       "yaml parse error: invalid type: string \"backend\", expected struct VeskConfig"},
      {"two_documents", "lockTtlSeconds: 1\n---\nlockTtlSeconds: 2\n",
       "yaml parse error: expected a single document, found more than one at line 3 column 1"},
  });
  // Compares the objects themselves and not their descriptions, so defaults() and the parser's own
  // defaults cannot drift apart unnoticed.
  EXPECT_EQ(VeskConfig::defaults(), *parse_vesk_config(""));
}

// Each value differs from its default and the plain numbers differ from one another. A key that is
// ignored, or stored in its neighbour's field, therefore changes the resulting line.
TEST_F(VeskConfigRead, EveryKeySet) {
  const std::string yaml =
      "backend:\n  type: s3\n  prefix: team/\n  bucket: state\n  region: eu-west-1\n"
      "notify:\n  slack:\n    channel: '#data-alerts'\n"
      "terminationGracePeriodSeconds: 30\nmaxControllers: 4\nlockTtlSeconds: 60\n"
      "lockRetryIntervalSeconds: 5\nlockRetryMaxAttempts: 7\nmaxEvaluateConcurrency: 8\n"
      "maxSyncConcurrency: 2\nveskDir: /var/lib/vesk\n"
      "export:\n  connection: warehouse\n  dataset: logs\n  format: duckdb\n"
      "  interval: 1h 30m\n  timeout: 10m\n"
      "defaultTimeout: 90s\n";
  // The durations work out as 1h 30m = 3600 + 1800 = 5400 seconds and 10m = 600 seconds, each
  // beside its unchanged text.
  EXPECT_EQ(read(yaml),
            "backend 's3' 'team/' 'state' 'eu-west-1'; slack '#data-alerts'; grace 30 "
            "controllers 4 ttl 60 retry 5 attempts 7 evaluate 8 sync 2; dir '/var/lib/vesk'; "
            "timeout 90s=90s; export 'warehouse' 'logs' duckdb 1h 30m=5400s 10m=600s");
}

// An empty value and a written null are different things for `backend` and `notify`: `backend:`
// gives the defaults, `backend: ~` is an error. `slack` and `export` are optional, so there both
// forms mean absent. An empty mapping counts as present and must bring its required fields, which
// is why `slack: {}` fails on `channel`. With `export: {}` the missing connection is reported
// before the missing dataset.
TEST_F(VeskConfigRead, Sections) {
  // Scalars meant as text are taken as written: `type: 42` becomes '42', and `type: ~` becomes the
  // text '~' because the type is not optional, while `prefix: ~` becomes absent. Variant names
  // such as JSONL are compared by exact case, and an interval needs a unit, so 30 alone is
  // refused.
  check({
      {"backend_empty_value", "backend:\n", defaults_described},
      {"backend_only_bucket", "backend:\n  bucket: b\n",
       "backend 'local' - 'b' -; slack -; grace - controllers - ttl 3600 retry 900 attempts 3 "
       "evaluate - sync -; dir '/home/tester/.vesk'; timeout 1h=3600s"},
      {"backend_scalars_as_text",
       "backend:\n  type: 42\n  prefix: ~\n  bucket:\n  region: 'null'\n",
       "backend '42' - - 'null'; slack -; grace - controllers - ttl 3600 retry 900 attempts 3 "
       "evaluate - sync -; dir '/home/tester/.vesk'; timeout 1h=3600s"},
      {"backend_type_tilde", "backend:\n  type: ~\n",
       "backend '~' - - -; slack -; grace - controllers - ttl 3600 retry 900 attempts 3 "
       "evaluate - sync -; dir '/home/tester/.vesk'; timeout 1h=3600s"},
      {"backend_type_empty", "backend:\n  type:\n",
       "backend '' - - -; slack -; grace - controllers - ttl 3600 retry 900 attempts 3 "
       "evaluate - sync -; dir '/home/tester/.vesk'; timeout 1h=3600s"},
      {"backend_tilde", "backend: ~\n",
       "yaml parse error: invalid type: unit value, expected struct BackendConfig"},
      {"backend_null_word", "backend: null\n",
       "yaml parse error: invalid type: unit value, expected struct BackendConfig"},
      {"backend_text", "backend: s3\n",
       "yaml parse error: invalid type: string \"s3\", expected struct BackendConfig"},
      {"backend_type_list", "backend:\n  type: [s3]\n",
       "yaml parse error: invalid type: sequence, expected a string"},
      {"notify_empty_value", "notify:\n", defaults_described},
      {"notify_empty_mapping", "notify: {}\n", defaults_described},
      {"slack_tilde", "notify:\n  slack: ~\n", defaults_described},
      {"slack_empty_value", "notify:\n  slack:\n", defaults_described},
      {"slack_empty_mapping", "notify:\n  slack: {}\n",
       "yaml parse error: missing field `channel`"},
      {"slack_text", "notify:\n  slack: '#c'\n",
       "yaml parse error: invalid type: string \"#c\", expected struct SlackConfig"},
      {"notify_tilde", "notify: ~\n",
       "yaml parse error: invalid type: unit value, expected struct NotifyConfig"},
      {"export_empty_value", "export:\n", defaults_described},
      {"export_tilde", "export: ~\n", defaults_described},
      {"export_empty_mapping", "export: {}\n", "yaml parse error: missing field `connection`"},
      {"export_only_connection", "export:\n  connection: wh\n",
       "yaml parse error: missing field `dataset`"},
      {"export_only_dataset", "export:\n  dataset: d\n",
       "yaml parse error: missing field `connection`"},
      {"export_text", "export: wh\n",
       "yaml parse error: invalid type: string \"wh\", expected struct ExportConfig"},
      {"export_defaults", "export:\n  connection: wh\n  dataset: 2024\n  timeout: ~\n",
       std::string(defaults_described) + "; export 'wh' '2024' jsonl 30m=1800s -"},
      {"export_format_upper_case", "export:\n  connection: wh\n  dataset: d\n  format: JSONL\n",
       "yaml parse error: unknown variant `JSONL`, expected `jsonl` or `duckdb`"},
      {"export_interval_without_unit", "export:\n  connection: wh\n  dataset: d\n  interval: 30\n",
       "yaml parse error: time unit needed, for example 30sec or 30ms"},
  });
}

TEST_F(VeskConfigRead, Numbers) {
  // The four slots are, in order, grace, controllers, ttl and attempts; the retry interval stays
  // at its default. Absent limits are passed in as the text "-".
  const std::string limits =
      "backend 'local' - - -; slack -; grace {} controllers {} ttl {} retry 900 attempts {} "
      "evaluate - sync -; dir '/home/tester/.vesk'; timeout 1h=3600s";
  // fmt::runtime is needed because the template is a variable, which fmt cannot check while
  // compiling. The rows pin both edges of the ranges: 4294967295 is the largest u32 and 4294967296
  // is refused, while 18446744073709551615 still fits a u64. A null makes an optional limit absent
  // but is an error for a field that has a default. Quoted digits are text and not a number.
  check({
      {"limits_zero_and_hex", "terminationGracePeriodSeconds: 0x10\nmaxControllers: 0\n",
       fmt::format(fmt::runtime(limits), 16, 0, 3600, 3)},
      {"limits_null", "terminationGracePeriodSeconds:\nmaxControllers: ~\n", defaults_described},
      {"u32_largest", "lockRetryMaxAttempts: 4294967295\n",
       fmt::format(fmt::runtime(limits), "-", "-", 3600, 4294967295u)},
      {"u64_largest", "lockTtlSeconds: 18446744073709551615\n",
       fmt::format(fmt::runtime(limits), "-", "-", 18446744073709551615u, 3)},
      {"u32_beyond", "lockRetryMaxAttempts: 4294967296\n",
       "yaml parse error: invalid value: integer `4294967296`, expected u32"},
      {"defaulted_empty_value", "lockTtlSeconds:\n",
       "yaml parse error: invalid type: unit value, expected u64"},
      {"defaulted_tilde", "lockRetryIntervalSeconds: ~\n",
       "yaml parse error: invalid type: unit value, expected u64"},
      {"defaulted_negative", "lockTtlSeconds: -1\n",
       "yaml parse error: invalid value: integer `-1`, expected u64"},
      {"defaulted_quoted", "lockTtlSeconds: '60'\n",
       "yaml parse error: invalid type: string \"60\", expected u64"},
      {"optional_float", "maxSyncConcurrency: 1.5\n",
       "yaml parse error: invalid type: floating point `1.5`, expected u64"},
      {"optional_negative", "maxEvaluateConcurrency: -2\n",
       "yaml parse error: invalid value: integer `-2`, expected u64"},
  });
}

TEST_F(VeskConfigRead, StateDirectoryAndTimeout) {
  // The single slot is the directory; the other parts stay at their defaults.
  const std::string dir =
      "backend 'local' - - -; slack -; grace - controllers - ttl 3600 retry 900 attempts 3 "
      "evaluate - sync -; dir '{}'; timeout 1h=3600s";
  // The directory is kept literally: ~ is neither expanded nor read as null, `./state/../x` is not
  // shortened, and an empty value gives an empty path instead of the default. The doubled
  // backslash in nul_refused leaves the escape to the YAML parser, which turns it into a real NUL.
  // The timeout keeps its two blanks in the text and still counts 5400 seconds.
  check({
      {"tilde_kept", "veskDir: ~\n", fmt::format(fmt::runtime(dir), "~")},
      {"tilde_slash_not_expanded", "veskDir: ~/state\n", fmt::format(fmt::runtime(dir), "~/state")},
      {"number_as_text", "veskDir: 2024\n", fmt::format(fmt::runtime(dir), "2024")},
      {"relative_kept", "veskDir: ./state/../x\n", fmt::format(fmt::runtime(dir), "./state/../x")},
      {"empty_value", "veskDir:\n", fmt::format(fmt::runtime(dir), "")},
      {"nul_refused", "veskDir: \"/tmp/a\\0b\"\n",
       "yaml parse error: invalid value: string \"/tmp/a\\0b\", expected a path without NUL "
       "characters"},
      {"mapping_refused", "veskDir: {a: b}\n",
       "yaml parse error: invalid type: map, expected a string"},
      {"timeout_text_kept", "defaultTimeout: 1h  30m\n",
       "backend 'local' - - -; slack -; grace - controllers - ttl 3600 retry 900 attempts 3 "
       "evaluate - sync -; dir '/home/tester/.vesk'; timeout 1h  30m=5400s"},
      {"timeout_empty_value", "defaultTimeout:\n", "yaml parse error: value was empty"},
  });
}

// A known key may appear once in its mapping, even if both values are equal or both null, and the
// rule holds at each nesting level tried here. An alias hands over the whole anchored mapping,
// although `shared` itself is an unknown key. The columns count from 1: `backend: ` takes nine
// characters, so the value after it starts at column 10.
TEST_F(VeskConfigRead, DuplicatesAliasesAndSyntax) {
  check({
      {"top_level_duplicate", "lockTtlSeconds: 1\nveskDir: a\nlockTtlSeconds: 1\n",
       "yaml parse error: duplicate field `lockTtlSeconds`"},
      {"section_duplicate", "backend:\n  bucket: a\n  bucket: a\n",
       "yaml parse error: duplicate field `bucket`"},
      {"duplicate_null_optional", "maxControllers: ~\nmaxControllers: ~\n",
       "yaml parse error: duplicate field `maxControllers`"},
      {"nested_duplicate", "notify:\n  slack:\n    channel: a\n    channel: b\n",
       "yaml parse error: duplicate field `channel`"},
      {"alias_followed", "shared: &b\n  bucket: common\nbackend: *b\n",
       "backend 'local' - 'common' -; slack -; grace - controllers - ttl 3600 retry 900 "
       "attempts 3 evaluate - sync -; dir '/home/tester/.vesk'; timeout 1h=3600s"},
      {"unknown_alias", "backend: *nowhere\n",
       "yaml parse error: unknown anchor `nowhere` at line 1 column 10"},
      {"syntax", "backend: [s3\n",
       "yaml parse error: did not find expected ',' or ']' at line 2 column 1, while parsing a "
       "flow sequence at line 1 column 10"},
  });
}

}  // namespace
}  // namespace vesk::runtime::config
