/*
 * Checks the three variants of DesiredCondition as they are read from YAML, validated, and written
 * as YAML or JSON. read_condition() and write_condition() wrap the calls under test, and
 * expect_same() compares two conditions down to the text of their durations and schedules.
 * full_freshness() and full_command() are shared by several tables, so a change to either must be
 * matched in each expected text. The YAML write tests feed their output back through
 * read_condition(), which means that writer and reader have to change together. Reading and
 * validating are separate steps: the read tests do not call validate().
 */
#include "runtime/kind/desired_condition.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/json/json_writer.h"
#include "support/yaml_text.h"

namespace vesk::runtime::kind {
namespace {

using duration::Duration;
using platform::yaml::Mode;
using platform::yaml::Value;
using test_support::read_yaml_text;
using test_support::write_yaml_text;

// The spacing of the argument matters, because text() gives it back: dur("1h  30m") keeps both
// spaces and is written with them. The text must parse, as value() is called without a check.
Duration dur(const char* text) { return Duration::parse(text).value(); }

// source and mode are separate because they act on different things. source decides whether a
// number is accepted as the type: type: 1 is SQL in a resource document and an unknown variant in
// a compiled file. mode is handed to the YAML text reader.
platform::yaml::Read<DesiredCondition> read_condition(const std::string& yaml,
                                                      ConditionSource source,
                                                      Mode mode = Mode::strict) {
  // The callback receives only the parsed Value, so the lambda carries source along for
  // read_desired_condition.
  return read_yaml_text(yaml, mode, [source](const Value& value) {
    return read_desired_condition(value, source);
  });
}

// serialize() writes into the Writer that write_yaml_text supplies. Capturing the condition by
// reference is enough, because the callback has done its work by the time the text is returned.
std::string write_condition(const DesiredCondition& condition) {
  return write_yaml_text([&](platform::yaml::Writer& w) { condition.serialize(w); });
}

// Every field of every variant, durations and cron schedules by their text as well.
void expect_same(const DesiredCondition& got, const DesiredCondition& want) {
  // This is an expectation and not an assertion, so after a mismatch the checks below still run
  // and help to show which member differs.
  EXPECT_EQ(got, want);
  // An absent duration gets a text of its own, so a value missing on one side shows up as a
  // mismatch and the empty optional is not dereferenced.
  auto text = [](const std::optional<Duration>& d) { return d ? d->text() : "<absent>"; };
  // These three accessors answer for whichever variant the condition holds, so no switch is needed
  // here, although interval is required in Freshness and optional in the other two.
  EXPECT_EQ(text(got.interval()), text(want.interval()));
  EXPECT_EQ(text(got.evaluate_cache_ttl()), text(want.evaluate_cache_ttl()));
  EXPECT_EQ(text(got.timeout()), text(want.timeout()));
  // Of the three variants only Freshness has a duration or schedule beyond the ones compared
  // above, so SQL and Command need no branch.
  if (const auto* f = std::get_if<FreshnessCondition>(&got.variant)) {
    // std::get throws if want holds another variant. The comparison at the top has already
    // recorded that mismatch by then.
    const auto& w = std::get<FreshnessCondition>(want.variant);
    EXPECT_EQ(f->max_age.text(), w.max_age.text());
    EXPECT_EQ(f->check_at ? f->check_at->text() : "<absent>",
              w.check_at ? w.check_at->text() : "<absent>");
  }
}

// Each optional member is set, so a reader or writer that drops one fails the tables. The doubled
// spaces in the duration and in the cron schedule must survive reading and writing; tidying them
// here would break the rows that spell out the same text.
DesiredCondition full_freshness() {
  return {FreshnessCondition{.name = "fresh",
                             .max_age = dur("1h  30m"),
                             .interval = dur("5m"),
                             .check_at = cron::CronSchedule::parse("0  6 * * 1-5").value(),
                             .column = "updated_at",
                             .evaluate_cache_ttl = dur("10m"),
                             .timeout = dur("30s")}};
}

// B stands before A here, but the map is sorted, so the written forms show A first. The template
// in run and the ${HOME} value are plain text to the reader and the writer and must come back
// unexpanded.
DesiredCondition full_command() {
  return {CommandCondition{.name = "tests",
                           .run = {"dbt", "test", "--select", "{{ asset.modelName }}"},
                           .interval = dur("1h"),
                           .env = {{"B", "2"}, {"A", "${HOME}"}},
                           .evaluate_cache_ttl = dur("2m"),
                           .timeout = dur("90s"),
                           .identity = "reader"}};
}

TEST(DesiredConditionRead, ReadsEachVariant) {
  struct Row {
    const char* name;
    const char* yaml;
    DesiredCondition expected;
  };
  // The tag may stand anywhere in the mapping, as a name or as an index in the order Freshness,
  // SQL, Command, so type: 1 is SQL and type: 2 is Command. Keys that the chosen variant does not
  // know are dropped, even when their value is a mapping. In command_full the env map gives B
  // twice and the later one wins, leaving B as 2; a repeated key of the condition itself is an
  // error, as the name_twice row of the next test shows.
  const Row rows[] = {
      {"freshness_full",
       "type: Freshness\nname: fresh\nmaxAge: 1h  30m\ninterval: 5m\ncheckAt: 0  6 * * 1-5\n"
       "column: updated_at\nevaluateCacheTtl: 10m\ntimeout: 30s\n",
       full_freshness()},
      {"freshness_null_options_are_absent",
       "type: Freshness\nname: f\nmaxAge: 1h\ninterval: 5m\ncheckAt:\ncolumn: ~\n"
       "evaluateCacheTtl: null\ntimeout:\n",
       {FreshnessCondition{.name = "f", .max_age = dur("1h"), .interval = dur("5m")}}},
      {"sql_minimal", "type: SQL\nname: q\nquery: select 1\n",
       {SqlCondition{.name = "q", .query = "select 1"}}},
      {"tag_last_and_other_variants_keys_ignored",
       "name: q\nquery: select 1\ncolumn: c\nrun: [x]\nunknown: {a: 1}\ntype: SQL\n",
       {SqlCondition{.name = "q", .query = "select 1"}}},
      {"tag_as_variant_index", "type: 1\nname: q\nquery: select 1\n",
       {SqlCondition{.name = "q", .query = "select 1"}}},
      {"quoted_number_is_text", "type: SQL\nname: '42'\nquery: \"7\"\n",
       {SqlCondition{.name = "42", .query = "7"}}},
      {"command_full",
       "type: Command\nname: tests\nrun: [dbt, test, --select, '{{ asset.modelName }}']\n"
       "interval: 1h\nenv: {B: '1', A: '${HOME}', B: '2'}\nevaluateCacheTtl: 2m\ntimeout: 90s\n"
       "identity: reader\n",
       full_command()},
      {"command_without_env", "type: 2\nname: c\nrun: ['true']\n",
       {CommandCondition{.name = "c", .run = {"true"}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The source has to be a resource document, since two of the rows give the type as a number.
    auto got = read_condition(row.yaml, ConditionSource::resource_document);
    // Reading through *got needs a value, so a failed read ends the test here and prints the
    // reader's message.
    ASSERT_TRUE(got) << got.error().to_string();
    expect_same(*got, row.expected);
  }
}

TEST(DesiredConditionRead, RefusesWithTheRecordMessages) {
  struct Row {
    const char* name;
    const char* yaml;
    ConditionSource source;
    Mode mode;
    // The reader's own message, taken before any wrapping in KindError, so it has no "failed to
    // parse YAML: " prefix.
    const char* error;
  };
  constexpr auto doc = ConditionSource::resource_document;
  constexpr auto compiled = ConditionSource::compiled_file;
  // The tag is settled first: with type given twice and name: 42, only the duplicate type is
  // reported. Missing keys follow the field order, so a Freshness condition without maxAge and
  // interval lacks maxAge first. env may be left out but not given as null, unlike the optional
  // texts and durations. A duration must first be a string and then parse: timeout: 30 fails as an
  // integer, while interval: soon passes that step and gets the duration parser's message,
  // "expected number at 0".
  const Row rows[] = {
      {"not_a_mapping", "select 1\n", doc, Mode::strict,
       "invalid type: string \"select 1\", expected internally tagged enum DesiredCondition"},
      {"null_item", "~\n", doc, Mode::strict,
       "invalid type: unit value, expected internally tagged enum DesiredCondition"},
      {"no_type", "name: q\nquery: x\n", doc, Mode::strict, "missing field `type`"},
      {"type_twice_before_field_errors", "type: SQL\nname: 42\ntype: SQL\n", doc, Mode::strict,
       "duplicate field `type`"},
      {"type_lower_case", "type: sql\nname: q\nquery: x\n", doc, Mode::strict,
       "unknown variant `sql`, expected one of `Freshness`, `SQL`, `Command`"},
      {"index_out_of_range", "type: 3\nname: q\n", doc, Mode::strict,
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {"type_boolean", "type: true\n", doc, Mode::strict,
       "invalid type: boolean `true`, expected variant identifier"},
      {"index_in_compiled_file", "type: 1\nname: q\nquery: x\n", compiled, Mode::lenient,
       "unknown variant `1`, expected one of `Freshness`, `SQL`, `Command`"},
      {"freshness_missing_both", "type: Freshness\nname: f\n", doc, Mode::strict,
       "missing field `maxAge`"},
      {"freshness_missing_interval", "type: Freshness\nname: f\nmaxAge: 1h\n", doc, Mode::strict,
       "missing field `interval`"},
      {"sql_missing_query", "type: SQL\nname: q\n", doc, Mode::strict, "missing field `query`"},
      {"command_missing_run", "type: Command\nname: c\n", doc, Mode::strict,
       "missing field `run`"},
      {"name_bare_number", "type: SQL\nname: 42\nquery: x\n", doc, Mode::strict,
       "invalid type: integer `42`, expected a string"},
      // Conditions in compiled files are read strictly, whatever the surrounding record's mode.
      {"name_bare_number_compiled", "type: SQL\nname: 42\nquery: x\n", compiled, Mode::lenient,
       "invalid type: integer `42`, expected a string"},
      {"required_null", "type: SQL\nname: ~\nquery: x\n", doc, Mode::strict,
       "invalid type: unit value, expected a string"},
      {"column_boolean", "type: Freshness\nname: f\nmaxAge: 1h\ninterval: 1m\ncolumn: true\n", doc,
       Mode::strict, "invalid type: boolean `true`, expected a string"},
      {"name_twice", "type: SQL\nname: a\nname: b\nquery: x\n", doc, Mode::strict,
       "duplicate field `name`"},
      {"run_number", "type: Command\nname: c\nrun: 5\n", doc, Mode::strict,
       "invalid type: integer `5`, expected a sequence"},
      {"run_word", "type: Command\nname: c\nrun: echo\n", doc, Mode::strict,
       "invalid type: string \"echo\", expected a sequence"},
      {"run_item_number", "type: Command\nname: c\nrun: [sleep, 5]\n", doc, Mode::strict,
       "invalid type: integer `5`, expected a string"},
      {"env_null", "type: Command\nname: c\nrun: [x]\nenv:\n", doc, Mode::strict,
       "invalid type: unit value, expected a map"},
      {"env_value_number", "type: Command\nname: c\nrun: [x]\nenv: {A: 1}\n", doc, Mode::strict,
       "invalid type: integer `1`, expected a string"},
      {"duration_bare_number", "type: SQL\nname: q\nquery: x\ntimeout: 30\n", doc, Mode::strict,
       "invalid type: integer `30`, expected a string"},
      {"duration_bad_text", "type: SQL\nname: q\nquery: x\ninterval: soon\n", doc, Mode::strict,
       "expected number at 0"},
      {"cron_bad_text", "type: Freshness\nname: f\nmaxAge: 1h\ninterval: 1m\ncheckAt: '* * *'\n",
       doc, Mode::strict, "expected 5 fields, got 3"},
      {"positional_form_refused", "[SQL, q, select 1]\n", doc, Mode::strict,
       "invalid type: sequence, expected internally tagged enum DesiredCondition"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto got = read_condition(row.yaml, row.source, row.mode);
    // error() may be asked only of a failed result, so a row that reads without error must end the
    // test before the next line.
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().to_string(), row.error);
  }
}

TEST(DesiredConditionValidate, ChecksEmptinessAndEnvNames) {
  struct Row {
    const char* name;
    DesiredCondition condition;
    const char* error;  // "" when valid
  };
  // The name is filled in so that the name check passes and a row reaches the checks on run and
  // env. Leaving env out gives an empty map, which is valid.
  auto command = [](std::vector<std::string> run, subprocess::EnvMap env = {}) {
    return DesiredCondition{
        CommandCondition{.name = "c", .run = std::move(run), .env = std::move(env)}};
  };
  // The name is checked before the variant's own fields, so an SQL condition with both texts empty
  // reports the name. Empty means zero length here: a space as name and a tab as query pass. Of
  // run, the list itself and its first item must not be empty, so {"", "x"} is refused and {"x",
  // ""} is valid. The env check looks at names only, and x1 with an empty value passes.
  const Row rows[] = {
      {"freshness_valid", full_freshness(), ""},
      {"empty_name_first",
       {SqlCondition{.name = "", .query = ""}},
       "invalid spec for kind Asset: condition name must not be empty"},
      {"freshness_empty_name",
       {FreshnessCondition{.name = "", .max_age = dur("1h"), .interval = dur("1m")}},
       "invalid spec for kind Asset: condition name must not be empty"},
      {"blanks_pass", {SqlCondition{.name = " ", .query = "\t"}}, ""},
      {"empty_query",
       {SqlCondition{.name = "q", .query = ""}},
       "invalid spec for kind Asset: SQL.query must not be empty"},
      {"run_empty", command({}), "invalid spec for kind Asset: Command.run must not be empty"},
      {"run_first_empty", command({"", "x"}),
       "invalid spec for kind Asset: Command.run[0] must not be empty"},
      {"run_later_empty", command({"x", ""}), ""},
      {"env_good_names", command({"x"}, {{"_X", "1"}, {"x1", ""}}), ""},
      {"env_dash", command({"x"}, {{"MY-VAR", "1"}}),
       "invalid spec for kind Asset: Command.env: invalid environment variable name 'MY-VAR': "
       "must match [A-Za-z_][A-Za-z0-9_]*"},
      {"env_empty_name", command({"x"}, {{"", "1"}}),
       "invalid spec for kind Asset: Command.env: invalid environment variable name '': must "
       "match [A-Za-z_][A-Za-z0-9_]*"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto valid = row.condition.validate();
    EXPECT_EQ(valid ? "" : valid.error().to_string(), row.error);
  }
}

TEST(DesiredConditionWrite, WritesKeysInOrderWithNullsAndOmissions) {
  struct Row {
    const char* name;
    DesiredCondition condition;
    const char* yaml;
  };
  // An absent interval, checkAt, column or evaluateCacheTtl is written as null, while an absent
  // timeout or identity is left out. An empty env is written as {} and not as null, because the
  // reader refuses null for that key. Texts that plain YAML would take for another type are
  // quoted, such as 'true' and '2'; without the quotes the strict read below would refuse them.
  const Row rows[] = {
      {"freshness_full", full_freshness(),
       "type: Freshness\nname: fresh\nmaxAge: 1h  30m\ninterval: 5m\ncheckAt: 0  6 * * 1-5\n"
       "column: updated_at\nevaluateCacheTtl: 10m\ntimeout: 30s\n"},
      {"freshness_minimal",
       {FreshnessCondition{.name = "f", .max_age = dur("1h"), .interval = dur("5m")}},
       "type: Freshness\nname: f\nmaxAge: 1h\ninterval: 5m\ncheckAt: null\ncolumn: null\n"
       "evaluateCacheTtl: null\n"},
      {"sql_minimal",
       {SqlCondition{.name = "q", .query = "select 1"}},
       "type: SQL\nname: q\nquery: select 1\ninterval: null\nevaluateCacheTtl: null\n"},
      {"command_full", full_command(),
       "type: Command\nname: tests\nrun:\n- dbt\n- test\n- --select\n- '{{ asset.modelName }}'\n"
       "interval: 1h\nenv:\n  A: ${HOME}\n  B: '2'\nevaluateCacheTtl: 2m\ntimeout: 90s\n"
       "identity: reader\n"},
      {"command_minimal",
       {CommandCondition{.name = "c", .run = {"true"}}},
       "type: Command\nname: c\nrun:\n- 'true'\ninterval: null\nenv: {}\nevaluateCacheTtl: null\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string text = write_condition(row.condition);
    // The whole text is compared, so key order, indentation and the final line break count as
    // well.
    EXPECT_EQ(text, row.yaml);
    // Compiled files read the written mapping back strictly, with text tags only.
    auto back = read_condition(text, ConditionSource::compiled_file, Mode::lenient);
    ASSERT_TRUE(back) << back.error().to_string();
    // A null and an omitted key must both come back as an absent member, otherwise the minimal
    // rows fail here.
    expect_same(*back, row.condition);
  }
}

// The YAML form starts with type and writes the name itself. In the JSON form the caller supplies
// the name, and serialize() appends the other members beginning with type.
TEST(DesiredConditionWrite, JsonMembersFollowTheCallersOwn) {
  struct Row {
    const char* name;
    DesiredCondition condition;
    const char* json;
  };
  // command_minimal has an empty run, which validate() would refuse. Writing does not validate, so
  // the row simply shows the empty list as [].
  const Row rows[] = {
      {"sql_minimal",
       {SqlCondition{.name = "q", .query = "select 1"}},
       R"({"name":"q","type":"SQL","query":"select 1","interval":null,"evaluateCacheTtl":null})"},
      {"freshness_full", full_freshness(),
       R"({"name":"fresh","type":"Freshness","maxAge":"1h  30m","interval":"5m",)"
       R"("checkAt":"0  6 * * 1-5","column":"updated_at","evaluateCacheTtl":"10m",)"
       R"("timeout":"30s"})"},
      {"command_full", full_command(),
       R"({"name":"tests","type":"Command","run":["dbt","test","--select",)"
       R"("{{ asset.modelName }}"],"interval":"1h","env":{"A":"${HOME}","B":"2"},)"
       R"("evaluateCacheTtl":"2m","timeout":"90s","identity":"reader"})"},
      {"command_minimal",
       {CommandCondition{.name = "c", .run = {}}},
       R"({"name":"c","type":"Command","run":[],"interval":null,"env":{},)"
       R"("evaluateCacheTtl":null})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // ordered_json keeps members in the order of insertion, which the expected texts depend on;
    // the default json type would sort them by key.
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["name"] = row.condition.name();  // the dry-run record's own member
    // This must come after name is set. Members are added behind those already there, so the other
    // order would put name last.
    row.condition.serialize(object);
    EXPECT_EQ(platform::json::write_compact(object).value(), row.json);
  }
}

TEST(DesiredConditionWrite, HostileTextsReadBackUnchanged) {
  for (const std::string& text : test_support::hostile_texts()) {
    // The trace gives the size and at most the first 40 bytes, which keeps a failure message
    // readable when the text is long.
    SCOPED_TRACE(testing::Message() << "text of " << text.size() << " bytes: "
                                    << text.substr(0, 40));
    // The text goes into each free text member of the three variants, including both the name and
    // the value of an env entry. Durations stay fixed, since they would have to parse. validate()
    // is not called, so a text that is no valid variable name can still be used as an env key.
    const DesiredCondition conditions[] = {
        {SqlCondition{.name = text, .query = text}},
        {FreshnessCondition{
            .name = text, .max_age = dur("1h"), .interval = dur("1m"), .column = text}},
        {CommandCondition{.name = text,
                          .run = {text, text},
                          .env = {{text, text}, {"A", text}},
                          .identity = text}},
    };
    for (const DesiredCondition& condition : conditions) {
      const std::string yaml = write_condition(condition);
      auto back = read_condition(yaml, ConditionSource::compiled_file, Mode::lenient);
      // A failure here leaves both loops and ends the test. The written YAML is added to the
      // message, since the trace shows only the start of the text put in.
      ASSERT_TRUE(back) << back.error().to_string() << "\n" << yaml;
      EXPECT_EQ(*back, condition) << yaml;
    }
  }
}

}  // namespace
}  // namespace vesk::runtime::kind
