/*
 * Feeds short YAML texts through the parser and the reader and compares the outcome, either a
 * rendered value or the full error message, with one expected string. The read functions fill a
 * small model from a Value, the show overloads turn that model into one line of text, and read_as
 * joins the two so that a table row needs just a text and its expected string. The record tables
 * run their texts in strict and in lenient mode, while the enum, positional and description tables
 * use strict alone. Exact wording, and which of several errors wins, are part of what is pinned.
 */
#include "platform/yaml/reader.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/yaml/parser.h"

namespace vesk::platform::yaml {
namespace {

// A small model shaped like the system's records: a record with every kind of field, a tagged
// enum whose variants are records, and an outer record holding both.
struct Step {
  // show leaves this field out, so the tables check it through error messages alone.
  std::size_t type = 0;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  // Absent and empty stay apart: `identity: ~` leaves no value and shows as "-", while `identity:
  // ''` holds an empty text and shows as nothing after the equals sign.
  std::optional<std::string> identity;
  // This initial value is the default: a text without `enabled` leaves it untouched and shows
  // enabled=true.
  bool enabled = true;
  std::optional<std::uint32_t> retries;
};

// A single name gives the message form "expected `Command`"; the longer list in check_types gives
// "expected one of ...".
constexpr std::string_view step_types[] = {"Command"};

// Each entry ties a key to a field of the local step, which is filled in place while the mapping
// is walked. A failure part way leaves step half filled, so the error is returned and step is
// dropped.
Read<Step> read_step(const Value& value) {
  Step step;
  // The order of the entries matters. With both `type` and `args` absent, `type` is the one
  // reported, and in strict mode an integer key counts as a position in this list: 0 is `type`, 1
  // is `args`.
  auto status =
      read_record(value, "struct Step",
                  {
                      required("type", step.type,
                               [](const Value& v) { return read_unit_variant(v, step_types); }),
                      required("args", step.args, read_string_list),
                      defaulted("env", step.env, read_string_map<>),
                      optional("identity", step.identity, read_string),
                      defaulted("enabled", step.enabled, read_bool),
                      optional("retries", step.retries, read_u32),
                  });
  if (!status) return std::unexpected(status.error());
  return step;
}

struct Freshness {
  std::string name;
  std::string max_age;
  std::optional<std::string> column;
};
struct Sql {
  std::string name;
  std::string query;
};
using Check = std::variant<Freshness, Sql>;

// The position of a name is the number read_check compares with and the index a text may give as
// its tag: 0 is Freshness, 1 is SQL, 2 is Command. Reordering this list means changing those
// comparisons and the expected messages too.
constexpr std::string_view check_types[] = {"Freshness", "SQL", "Command"};

// Works in two steps: read_tagged settles which variant is meant, then read_record reads the
// remaining fields from the body it hands back. A bad tag is therefore reported before any bad
// field. The form and positional arguments let one reader serve the tables for index tags,
// any-scalar tags and sequences.
Read<Check> read_check(const Value& value, TagForm form, bool positional) {
  auto tagged = read_tagged(value, {.expected = "internally tagged enum Check",
                                    .tag = "type",
                                    .variants = check_types,
                                    .form = form,
                                    .accept_sequence = positional});
  if (!tagged) return std::unexpected(tagged.error());
  if (tagged->variant == 0) {
    Freshness f;
    // The positional flag goes to both steps, since a sequence accepted for the tag leaves a body
    // whose fields are found by place. The order here is then the order of elements: [Freshness,
    // a, 1h] gives name a and maxAge 1h.
    auto status = read_record(tagged->body, "struct Freshness",
                              {
                                  required("name", f.name, read_string),
                                  required("maxAge", f.max_age, read_string),
                                  optional("column", f.column, read_string),
                              },
                              positional);
    if (!status) return std::unexpected(status.error());
    return f;
  }
  // Command is a known tag without a type in Check. It has to be turned away here, because
  // whatever passes this line is read as Sql and would fail with a message about a missing `name`
  // instead. The row variant_reader_message expects this text unchanged, with nothing added around
  // it.
  if (tagged->variant == 2) return std::unexpected(tagged->body.custom("Command is not read here"));
  // Reached with variant 1 alone: 0 and 2 have returned above, and check_types has three names.
  Sql s;
  auto status = read_record(
      tagged->body, "struct Sql",
      {required("name", s.name, read_string), required("query", s.query, read_string)}, positional);
  if (!status) return std::unexpected(status.error());
  return s;
}

struct Spec {
  std::vector<Check> checks;
  std::optional<Step> step;
  std::optional<std::string> note;
};

// Nests the other readers as field readers, so an error from deep inside a check or a step comes
// out as the message of the whole document. A second check without a name gives just "missing
// field `name`", with no path to the item.
Read<Spec> read_spec(const Value& value) {
  Spec spec;
  auto status =
      read_record(value, "struct Spec",
                  {
                      defaulted("checks", spec.checks,
                                [](const Value& v) {
                                  // read_list wants a reader that takes one value, so this lambda
                                  // fixes the two extra arguments of read_check. Items may name
                                  // their tag by text or index but must be mappings, as positional
                                  // is false.
                                  return read_list(v, [](const Value& item) {
                                    return read_check(item, TagForm::string_or_index, false);
                                  });
                                }),
                      optional("step", spec.step, read_step),
                      optional("note", spec.note, read_string),
                  });
  if (!status) return std::unexpected(status.error());
  return spec;
}

// Prints absent optionals as "-", so that a row can tell them from empty text.
std::string show(const Step& s) {
  std::string env;
  // The map iterates in key order, not in the order of the text: {B: '2', A: '1'} comes out as
  // A=1;B=2;.
  for (const auto& [k, v] : s.env) env += fmt::format("{}={};", k, v);
  return fmt::format("step args=[{}] env={{{}}} identity={} enabled={} retries={}",
                     fmt::join(s.args, ","), env, s.identity.value_or("-"), s.enabled,
                     s.retries ? std::to_string(*s.retries) : "-");
}

std::string show(const Check& c) {
  if (const auto* f = std::get_if<Freshness>(&c)) {
    return fmt::format("Freshness({},{},{})", f->name, f->max_age, f->column.value_or("-"));
  }
  // std::get throws if the variant holds something else, so a new alternative in Check needs its
  // own branch before this line.
  const auto& s = std::get<Sql>(c);
  return fmt::format("SQL({},{})", s.name, s.query);
}

// Uses the two overloads above for the parts. An absent step shows as "step=-", while a present
// one begins with "step args=".
std::string show(const Spec& spec) {
  std::vector<std::string> checks;
  for (const Check& c : spec.checks) checks.push_back(show(c));
  return fmt::format("checks=[{}] {} note={}", fmt::join(checks, " "),
                     spec.step ? show(*spec.step) : "step=-", spec.note.value_or("-"));
}

// Reads text as one document into T and shows the result or the full error message.
template <class F>
std::string read_as(std::string_view text, Mode mode, F reader) {
  // The prefix keeps parser failures apart from reader messages. No row expects it, so a row whose
  // YAML does not parse fails visibly instead of matching by accident.
  auto document = parse_single(text);
  if (!document) return "syntax: " + document.error().to_string();
  // The mode is given once, at the root; the model readers take no mode of their own, yet nested
  // values follow it, as the number inside `args` shows.
  auto value = reader(Value::root(*document, mode));
  if (!value) return value.error().to_string();
  return show(*value);
}

struct Row {
  const char* name;
  const char* yaml;
  const char* strict;   // result of strict reading
  // A null pointer marks rows where leniency changes nothing, which keeps the rows with a real
  // difference easy to spot.
  const char* lenient;  // result of lenient reading; nullptr: the same as strict
};

// Pins how a plain record is read and which error is reported first. Entries are checked in the
// order of the text, and missing fields come after that walk: `args: 5` without `type` complains
// about the 5, not about `type`.
TEST(Reader, StepRecordMessages) {
  // Lenient mode takes plain scalars as text in their source spelling, so 1.50 stays 1.50. That
  // can move the error: with `args: [1]` followed by a second `args`, strict stops at the 1 while
  // lenient accepts it and reports the duplicate. An empty value becomes an empty list or map in
  // lenient mode, but a written `~` is refused in both. For u32, 4294967295 fits and 4294967296
  // does not. Repeated keys are an error for known fields, ignored for unknown ones, and in a
  // string map the last one wins.
  const Row rows[] = {
      {"all_fields",
       "type: Command\nargs: [a, b]\nenv: {B: '2', A: '1'}\nidentity: me\n"
       "enabled: false\nretries: 3\n",
       "step args=[a,b] env={A=1;B=2;} identity=me enabled=false retries=3", nullptr},
      {"defaults", "type: Command\nargs: []\n",
       "step args=[] env={} identity=- enabled=true retries=-", nullptr},
      {"first_missing_in_declaration_order", "identity: x\n", "missing field `type`", nullptr},
      {"missing_args", "type: Command\n", "missing field `args`", nullptr},
      {"walk_error_before_missing", "args: 5\n", "invalid type: integer `5`, expected a sequence",
       nullptr},
      {"duplicate_known_key", "type: Command\nargs: []\nargs: [x]\n", "duplicate field `args`",
       nullptr},
      {"duplicate_after_bad_value_reports_bad_value", "type: Command\nargs: [1]\nargs: [x]\n",
       "invalid type: integer `1`, expected a string", "duplicate field `args`"},
      {"duplicate_unknown_key_ignored", "type: Command\nargs: []\nx: 1\nx: [2]\n",
       "step args=[] env={} identity=- enabled=true retries=-", nullptr},
      {"unknown_variant_one", "type: command\nargs: []\n",
       "unknown variant `command`, expected `Command`", nullptr},
      {"unit_variant_not_text", "type: 5\nargs: []\n",
       "invalid type: integer `5`, expected string or map",
       "unknown variant `5`, expected `Command`"},
      {"number_as_text", "type: Command\nargs: [a, 5, true, ~, 1.50]\n",
       "invalid type: integer `5`, expected a string",
       "step args=[a,5,true,~,1.50] env={} identity=- enabled=true retries=-"},
      {"quoted_number_is_text", "type: Command\nargs: ['5', \"true\"]\n",
       "step args=[5,true] env={} identity=- enabled=true retries=-", nullptr},
      {"str_tag_is_text", "type: Command\nargs: [!!str 5]\n",
       "step args=[5] env={} identity=- enabled=true retries=-", nullptr},
      {"quoted_bool", "type: Command\nargs: []\nenabled: 'true'\n",
       "invalid type: string \"true\", expected a boolean", nullptr},
      {"null_bool", "type: Command\nargs: []\nenabled:\n",
       "invalid type: unit value, expected a boolean", nullptr},
      {"empty_map_value", "type: Command\nargs: []\nenv:\n",
       "invalid type: unit value, expected a map",
       "step args=[] env={} identity=- enabled=true retries=-"},
      {"tilde_map_value", "type: Command\nargs: []\nenv: ~\n",
       "invalid type: unit value, expected a map", nullptr},
      {"empty_list_value", "type: Command\nargs:\n",
       "invalid type: unit value, expected a sequence",
       "step args=[] env={} identity=- enabled=true retries=-"},
      {"map_key_not_text", "type: Command\nargs: []\nenv: {1: x}\n",
       "invalid type: integer `1`, expected a string",
       "step args=[] env={1=x;} identity=- enabled=true retries=-"},
      {"map_repeated_key_keeps_last", "type: Command\nargs: []\nenv: {A: '1', A: '2'}\n",
       "step args=[] env={A=2;} identity=- enabled=true retries=-", nullptr},
      {"optional_null_forms", "type: Command\nargs: []\nidentity: ~\nretries:\n",
       "step args=[] env={} identity=- enabled=true retries=-", nullptr},
      {"optional_null_word", "type: Command\nargs: []\nidentity: NULL\n",
       "step args=[] env={} identity=- enabled=true retries=-", nullptr},
      {"optional_empty_quoted_is_text", "type: Command\nargs: []\nidentity: ''\n",
       "step args=[] env={} identity= enabled=true retries=-", nullptr},
      {"u32_max", "type: Command\nargs: []\nretries: 4294967295\n",
       "step args=[] env={} identity=- enabled=true retries=4294967295", nullptr},
      {"u32_overflow", "type: Command\nargs: []\nretries: 4294967296\n",
       "invalid value: integer `4294967296`, expected u32", nullptr},
      {"u32_negative", "type: Command\nargs: []\nretries: -1\n",
       "invalid value: integer `-1`, expected u32", nullptr},
      {"u32_hex", "type: Command\nargs: []\nretries: 0x10\n",
       "step args=[] env={} identity=- enabled=true retries=16", nullptr},
      {"u32_quoted", "type: Command\nargs: []\nretries: '3'\n",
       "invalid type: string \"3\", expected u32", nullptr},
      {"u32_float", "type: Command\nargs: []\nretries: 1.5\n",
       "invalid type: floating point `1.5`, expected u32", nullptr},
      {"bool_key", "true: x\ntype: Command\nargs: []\n",
       "invalid type: boolean `true`, expected field identifier",
       "step args=[] env={} identity=- enabled=true retries=-"},
      {"null_key", "~: x\ntype: Command\nargs: []\n",
       "invalid type: unit value, expected field identifier",
       "step args=[] env={} identity=- enabled=true retries=-"},
      {"sequence_key", "? [a]\n: x\ntype: Command\nargs: []\n",
       "invalid type: sequence, expected field identifier", nullptr},
      {"integer_keys_are_positions_in_strict", "0: Command\n1: [a]\n7: ignored\n",
       "step args=[a] env={} identity=- enabled=true retries=-", "missing field `type`"},
      {"negative_integer_key", "-1: x\ntype: Command\nargs: []\n",
       "invalid type: integer `-1`, expected field identifier",
       "step args=[] env={} identity=- enabled=true retries=-"},
      {"scalar_record", "5\n", "invalid type: integer `5`, expected struct Step", nullptr},
      {"null_record", "~\n", "invalid type: unit value, expected struct Step", nullptr},
      {"empty_document_record", "", "invalid type: Option value, expected struct Step",
       "missing field `type`"},
      {"bare_document_marker", "---\n", "invalid type: unit value, expected struct Step",
       "missing field `type`"},
      {"sequence_record_not_accepted", "[Command, [a]]\n",
       "invalid type: sequence, expected struct Step", nullptr},
      {"escaped_text_in_message", "type: Command\nargs: []\nenabled: \"a\\\"b\\\\c\\n\\u0001\"\n",
       "invalid type: string \"a\\\"b\\\\c\\n\\u{1}\", expected a boolean", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(read_as(row.yaml, Mode::strict, read_step), row.strict);
    // The fallback is needed as well as handy: a null pointer must not be compared as a C string.
    EXPECT_EQ(read_as(row.yaml, Mode::lenient, read_step), row.lenient ? row.lenient : row.strict);
  }
}

// Pins the order of checks for a tagged mapping. The whole mapping is searched for the tag before
// any field is read, so the tag may come last, and a missing or repeated tag wins over `name: 5`,
// which would fail on its own in strict mode.
TEST(Reader, TaggedEnumMessages) {
  struct TagRow {
    const char* name;
    const char* yaml;
    const char* result;
  };
  // Integers select by position: 0 gives Freshness, while 3 is one past the end and is refused as
  // an invalid value. A negative number is refused as a wrong type, not as out of range. Keys that
  // belong to another variant, such as `column` under SQL, are ignored like unknown keys.
  const TagRow rows[] = {
      {"tag_first", "type: SQL\nname: a\nquery: select 1\n", "SQL(a,select 1)"},
      {"tag_last", "name: a\nquery: select 1\ntype: SQL\n", "SQL(a,select 1)"},
      {"missing_tag_wins_over_fields", "name: 5\nquery: x\n", "missing field `type`"},
      {"duplicate_tag_wins_over_field_errors", "name: 5\ntype: SQL\ntype: SQL\n",
       "duplicate field `type`"},
      {"unknown_variant_three", "type: sql\n",
       "unknown variant `sql`, expected one of `Freshness`, `SQL`, `Command`"},
      {"index_selects_variant", "type: 0\nname: a\nmaxAge: 1h\n", "Freshness(a,1h,-)"},
      {"index_out_of_range", "type: 3\n",
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {"negative_index", "type: -1\n", "invalid type: integer `-1`, expected variant identifier"},
      {"bool_tag", "type: true\n", "invalid type: boolean `true`, expected variant identifier"},
      {"null_tag", "type:\n", "invalid type: unit value, expected variant identifier"},
      {"sequence_tag", "type: [SQL]\n", "invalid type: sequence, expected variant identifier"},
      {"missing_variant_field", "type: Freshness\nname: a\n", "missing field `maxAge`"},
      {"variant_field_duplicate", "type: SQL\nname: a\nname: b\nquery: q\n",
       "duplicate field `name`"},
      {"other_variant_keys_ignored", "type: SQL\nname: a\nquery: q\ncolumn: c\n", "SQL(a,q)"},
      {"not_a_mapping", "x\n", "invalid type: string \"x\", expected internally tagged enum Check"},
      {"empty_stream", "# only a comment\n",
       "invalid type: Option value, expected internally tagged enum Check"},
      {"variant_reader_message", "type: Command\n", "Command is not read here"},
  };
  for (const TagRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(
        read_as(row.yaml, Mode::strict,
                [](const Value& v) { return read_check(v, TagForm::string_or_index, false); }),
        row.result);
  }
}

// With any_scalar the tag is compared as text and never as an index. `type: 1` is an unknown
// variant here, although the same 1 selects SQL under string_or_index.
TEST(Reader, TagReadAsAnyScalarText) {
  // The message quotes the source spelling, so 0x1F is not turned into 31. Mappings are still
  // refused, since they have no scalar text.
  const std::pair<const char*, const char*> rows[] = {
      {"type: 1\n", "unknown variant `1`, expected one of `Freshness`, `SQL`, `Command`"},
      {"type: 0x1F\n", "unknown variant `0x1F`, expected one of `Freshness`, `SQL`, `Command`"},
      {"type: ~\n", "unknown variant `~`, expected one of `Freshness`, `SQL`, `Command`"},
      {"type: true\n", "unknown variant `true`, expected one of `Freshness`, `SQL`, `Command`"},
      {"type: {a: b}\n", "invalid type: map, expected variant identifier"},
      {"type: SQL\nname: n\nquery: q\n", "SQL(n,q)"},
  };
  for (const auto& [yaml, result] : rows) {
    SCOPED_TRACE(yaml);
    EXPECT_EQ(read_as(yaml, Mode::strict,
                      [](const Value& v) { return read_check(v, TagForm::any_scalar, false); }),
              result);
  }
}

// The first element is the tag, by name or by index, and the rest are fields in the order their
// reader lists them.
TEST(Reader, PositionalFormWhereAccepted) {
  // Lengths in the messages leave the tag out: [Freshness, a] has length 1 and [SQL, a, q, extra]
  // has length 3. The optional `column` counts among the 3 elements expected, yet it may be left
  // off the end, so [Freshness, a, 1h] is accepted. An empty sequence has no tag and gives the
  // same message as a mapping without one.
  const std::pair<const char*, const char*> rows[] = {
      {"[SQL, a, select 1]\n", "SQL(a,select 1)"},
      {"[1, a, q]\n", "SQL(a,q)"},
      {"[Freshness, a, 1h]\n", "Freshness(a,1h,-)"},
      {"[Freshness, a, 1h, ~]\n", "Freshness(a,1h,-)"},
      {"[Freshness, a, 1h, c]\n", "Freshness(a,1h,c)"},
      {"[Freshness, a]\n", "invalid length 1, expected struct Freshness with 3 elements"},
      {"[SQL, a, q, extra]\n", "invalid length 3, expected fewer elements in sequence"},
      {"[]\n", "missing field `type`"},
  };
  for (const auto& [yaml, result] : rows) {
    SCOPED_TRACE(yaml);
    EXPECT_EQ(read_as(yaml, Mode::strict,
                      [](const Value& v) { return read_check(v, TagForm::string_or_index, true); }),
              result);
  }
}

// Shows that the two modes also hold below the top level and for a whole document that is empty.
TEST(Reader, NestedRecordsStrictAndLenient) {
  // Lenient reads an empty text as a record without entries, which succeeds here because Spec has
  // no required field; the same text fails for Step. An empty `step:` means absent in both modes,
  // not a Step with missing fields. The keys `base`, `a` and `<<` are unknown to Spec and skipped,
  // while an alias used as a value reads like the node it points to.
  const Row rows[] = {
      {"nested", "checks:\n- {type: SQL, name: a, query: q}\nstep: {type: Command, args: [x]}\n",
       "checks=[SQL(a,q)] step args=[x] env={} identity=- enabled=true retries=- note=-", nullptr},
      {"error_inside_list_item", "checks:\n- {type: SQL, name: a, query: q}\n- {type: SQL}\n",
       "missing field `name`", nullptr},
      {"empty_record_value", "step:\n", "checks=[] step=- note=-", nullptr},
      {"empty_top_level", "", "invalid type: Option value, expected struct Spec",
       "checks=[] step=- note=-"},
      {"tilde_top_level", "~\n", "invalid type: unit value, expected struct Spec", nullptr},
      {"checks_null", "checks: ~\n", "invalid type: unit value, expected a sequence", nullptr},
      {"checks_empty", "checks:\n", "invalid type: unit value, expected a sequence",
       "checks=[] step=- note=-"},
      {"note_number", "note: 2024\n", "invalid type: integer `2024`, expected a string",
       "checks=[] step=- note=2024"},
      {"note_float_text_kept", "note: 1.50\n",
       "invalid type: floating point `1.5`, expected a string", "checks=[] step=- note=1.50"},
      {"merge_key_is_ordinary_key", "base: &b {note: x}\n<<: *b\nnote: y\n",
       "checks=[] step=- note=y", nullptr},
      {"alias_shares_node", "a: &s {type: Command, args: [x]}\nstep: *s\n",
       "checks=[] step args=[x] env={} identity=- enabled=true retries=- note=-", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(read_as(row.yaml, Mode::strict, read_spec), row.strict);
    EXPECT_EQ(read_as(row.yaml, Mode::lenient, read_spec), row.lenient ? row.lenient : row.strict);
  }
}

// Checks the wording that the "invalid type" messages above are built from, and with it how plain
// scalars get their type.
TEST(Reader, DescribesEveryKindOfValue) {
  // The texts are std::string because some are built at run time. 400 zeros after the point and
  // then a 1 make 10^-401, too small for a double, and e+2 lifts that only to 10^-399, so the
  // result is still zero and keeps its sign. In the other direction, 1 with 400 zeros and e-1 is
  // 10^399, which becomes inf. Large integers keep their digits instead of turning into a float.
  // Forms such as yes, 0b11, 1_000 and 1:30 stay strings.
  const std::pair<std::string, const char*> rows[] = {
      {"~", "unit value"},
      {"null", "unit value"},
      {"Null", "unit value"},
      {"True", "boolean `true`"},
      {"FALSE", "boolean `false`"},
      {"tRue", "string \"tRue\""},
      {"yes", "string \"yes\""},
      {"42", "integer `42`"},
      {"+42", "integer `42`"},
      {"-0", "integer `0`"},
      {"0x1F", "integer `31`"},
      {"0o17", "integer `15`"},
      {"0b11", "string \"0b11\""},
      {"1_000", "string \"1_000\""},
      {"1:30", "string \"1:30\""},
      {"99999999999999999999", "integer `99999999999999999999`"},
      {"1.5", "floating point `1.5`"},
      {"1e3", "floating point `1000.0`"},
      {"-2.5E-3", "floating point `-0.0025`"},
      {".5", "floating point `0.5`"},
      {"1.", "floating point `1.0`"},
      {"1e400", "floating point `inf`"},
      // Beyond the range of a double without an exponent that says so.
      {"0." + std::string(400, '0') + "1", "floating point `0.0`"},
      {"-0." + std::string(400, '0') + "1e+2", "floating point `-0.0`"},
      {"1" + std::string(400, '0') + "e-1", "floating point `inf`"},
      {".inf", "floating point `inf`"},
      {"-.Inf", "floating point `-inf`"},
      {".NaN", "floating point `NaN`"},
      {"'42'", "string \"42\""},
      {"\"\"", "string \"\""},
      {"!!str true", "string \"true\""},
      {"!!float 1", "floating point `1.0`"},
      {"[1]", "sequence"},
      {"{a: 1}", "map"},
      {"|\n  a\n", "string \"a\\n\""},
  };
  for (const auto& [yaml, description] : rows) {
    SCOPED_TRACE(yaml);
    auto document = parse_single(yaml);
    // Fatal on purpose: the next line dereferences the document, which is not allowed when parsing
    // has failed.
    ASSERT_TRUE(document) << document.error().to_string();
    EXPECT_EQ(Value::root(*document, Mode::strict).describe(), description);
  }
}

}  // namespace
}  // namespace vesk::platform::yaml
