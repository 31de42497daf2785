/*
 * Pins what parse_kinds returns for whole YAML streams, mostly through the exact error text. A
 * document passes several stages and the first failure ends the call: YAML syntax and limits, the
 * kind, the typed fields, the apiVersion, metadata.name, and last the kind's own validation. Rows
 * with faults in two stages fix that order. document() builds the envelope, error_of() reduces a
 * result to a string and check() runs a table of such cases; tests that need the parsed values
 * call parse_kinds directly.
 */
#include "runtime/kind/parse_kinds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::runtime::kind {
namespace {

// One document of `kind` named `name` whose spec is the block `spec`, given unindented.
std::string document(const std::string& kind, const std::string& name, const std::string& spec) {
  // The name goes in as raw YAML, so a caller who needs quotes must include them: "''" gives an
  // empty name.
  std::string text =
      "kind: " + kind + "\napiVersion: vesk.dev/v1alpha1\nmetadata:\n  name: " + name + "\nspec:\n";
  std::size_t start = 0;
  while (start < spec.size()) {
    // Takes one line per pass and indents it by two blanks. The last line may lack a newline: find
    // then returns npos, stop becomes the size, and start ends up one past it, which stops the
    // loop.
    const std::size_t end = spec.find('\n', start);
    const std::size_t stop = end == std::string::npos ? spec.size() : end;
    text += "  " + spec.substr(start, stop - start) + "\n";
    start = stop + 1;
  }
  return text;
}

constexpr const char* sync_spec = "run:\n  type: Command\n  args: [dbt, run]";
// Stands in the order in which the error message lists the kinds; the comparisons are exact, so a
// new kind changes this text.
constexpr const char* kind_names =
    "one of `Connection`, `Asset`, `Conditions`, `Sync`, `Origin`, `Identity`";

// "" for success, else the error's text.
std::string error_of(const std::string& text) {
  // The parsed resources are dropped here, so a row that expects "" proves acceptance and not the
  // values read.
  auto kinds = parse_kinds(text);
  return kinds ? "" : kinds.error().to_string();
}

// text and error are std::string because rows join fragments at run time; a pointer into such a
// temporary would dangle.
struct Row {
  const char* name;
  std::string text;
  std::string error;  // "" when the text is valid
};

void check(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(error_of(row.text), row.error);
  }
}

std::string yaml_error(const std::string& message) { return "failed to parse YAML: " + message; }

TEST(ParseKinds, StreamsWithoutAResourceFail) {
  // A stream without a document yields "Option value"; a document that is present but empty yields
  // "unit value".
  const std::string not_a_kind =
      "invalid type: Option value, expected internally tagged enum VeskKind";
  const std::string null_kind =
      "invalid type: unit value, expected internally tagged enum VeskKind";
  // A "---" at the end opens another, empty document, which fails the stream although the Sync
  // before it is valid; a leading one adds nothing. In the syntax row the indented second line
  // continues the plain scalar "Sync", so the colon at column 13 is refused.
  check({
      {"empty_text", "", yaml_error(not_a_kind)},
      {"blank_lines", "\n  \n\n", yaml_error(not_a_kind)},
      {"comments_only", "# nothing here\n   # still nothing\n", yaml_error(not_a_kind)},
      {"only_separator", "---\n", yaml_error(null_kind)},
      {"trailing_separator", document("Sync", "s", sync_spec) + "---\n", yaml_error(null_kind)},
      {"leading_separator", "---\n" + document("Sync", "s", sync_spec), ""},
      {"scalar_document", "just text\n",
       yaml_error("invalid type: string \"just text\", expected internally tagged enum VeskKind")},
      {"sequence_document", "- kind: Sync\n",
       yaml_error("invalid type: sequence, expected internally tagged enum VeskKind")},
      {"syntax", "kind: Sync\n  apiVersion: x\n",
       yaml_error("mapping values are not allowed in this context at line 2 column 13")},
  });
}

TEST(ParseKinds, ReadsTheEnvelope) {
  const std::string api = "apiVersion: vesk.dev/v1alpha1\n";
  const std::string meta = "metadata:\n  name: s\n";
  const std::string spec = "spec:\n  run: {type: Command, args: [x]}\n";
  // The kind is settled first: Nope is reported although the broken apiVersion: 7 stands before
  // it. It is taken as its source text, hence `0x1F` and `~` in the messages. The other entries
  // are read as written, so spec: 5 fails before apiVersion: 1. When both are missing, metadata is
  // reported before spec. Unknown text keys are skipped, but a bare true is refused as a key.
  check({
      {"kind_last", api + meta + spec + "kind: Sync\n", ""},
      {"unknown_top_and_metadata_keys",
       "kind: Sync\nnote: x\n" + api + "metadata:\n  name: s\n  owner: me\n" + spec, ""},
      {"no_kind", api + meta + spec, yaml_error("missing field `kind`")},
      {"two_kinds", "kind: Sync\n" + api + meta + spec + "kind: Sync\n",
       yaml_error("duplicate field `kind`")},
      {"kind_lower_case", "kind: sync\n" + api + meta + spec,
       yaml_error(std::string("unknown variant `sync`, expected ") + kind_names)},
      {"kind_capitals", "kind: ASSET\n" + api + meta + spec,
       yaml_error(std::string("unknown variant `ASSET`, expected ") + kind_names)},
      {"kind_number_is_its_text", "kind: 0x1F\n" + api + meta + spec,
       yaml_error(std::string("unknown variant `0x1F`, expected ") + kind_names)},
      {"kind_null_is_its_text", "kind: ~\n" + api + meta + spec,
       yaml_error(std::string("unknown variant `~`, expected ") + kind_names)},
      {"kind_sequence", "kind: [Sync]\n" + api + meta + spec,
       yaml_error("invalid type: sequence, expected variant identifier")},
      {"kind_before_a_broken_field", "apiVersion: 7\nkind: Nope\n",
       yaml_error(std::string("unknown variant `Nope`, expected ") + kind_names)},
      {"api_version_missing", "kind: Sync\n" + meta + spec,
       yaml_error("missing field `apiVersion`")},
      {"first_missing_in_order", "kind: Sync\n" + api, yaml_error("missing field `metadata`")},
      {"spec_missing", "kind: Sync\n" + api + meta, yaml_error("missing field `spec`")},
      {"api_version_twice", "kind: Sync\n" + api + api + meta + spec,
       yaml_error("duplicate field `apiVersion`")},
      {"api_version_number", "kind: Sync\napiVersion: 1\n" + meta + spec,
       yaml_error("invalid type: integer `1`, expected a string")},
      {"boolean_key", "kind: Sync\ntrue: x\n" + api + meta + spec,
       yaml_error("invalid type: boolean `true`, expected field identifier")},
      {"entries_in_written_order", "kind: Sync\nspec: 5\napiVersion: 1\n" + meta,
       yaml_error("invalid type: integer `5`, expected struct SyncSpec")},
      {"metadata_scalar", "kind: Sync\n" + api + "metadata: s\n" + spec,
       yaml_error("invalid type: string \"s\", expected struct Metadata")},
      {"metadata_no_name", "kind: Sync\n" + api + "metadata:\n  labels: {}\n" + spec,
       yaml_error("missing field `name`")},
      {"name_twice", "kind: Sync\n" + api + "metadata:\n  name: a\n  name: b\n" + spec,
       yaml_error("duplicate field `name`")},
      {"name_number", "kind: Sync\n" + api + "metadata:\n  name: 42\n" + spec,
       yaml_error("invalid type: integer `42`, expected a string")},
      {"name_quoted_number", "kind: Sync\n" + api + "metadata:\n  name: '42'\n" + spec, ""},
      {"labels_null", "kind: Sync\n" + api + "metadata:\n  name: s\n  labels:\n" + spec,
       yaml_error("invalid type: unit value, expected a map")},
      {"label_value_number",
       "kind: Sync\n" + api + "metadata:\n  name: s\n  labels: {a: 5}\n" + spec,
       yaml_error("invalid type: integer `5`, expected a string")},
      {"annotations_twice",
       "kind: Sync\n" + api + "metadata:\n  name: s\n  annotations: {}\n  annotations: {}\n" + spec,
       yaml_error("duplicate field `annotations`")},
  });
}

TEST(ParseKinds, ChecksInOrderReadingApiVersionNameKind) {
  const std::string expected = "expected 'vesk.dev/v1alpha1'";
  // api and name are inserted as raw YAML, and spec follows on the same line, so it must be in
  // flow style.
  auto with_api = [](const std::string& api, const std::string& name, const std::string& spec) {
    return "kind: Sync\napiVersion: " + api + "\nmetadata:\n  name: " + name + "\nspec: " + spec +
           "\n";
  };
  // Both specs read without error; the empty args of the second fail in validation, which lets
  // rows show what is checked before it.
  const std::string good = "{run: {type: Command, args: [x]}}";
  const std::string invalid = "{run: {type: Command, args: []}}";
  // After reading come the version, the name and the spec rules. v2 with an empty name reports the
  // version, and a/b with empty args reports the name. A spec of the wrong type comes before even
  // a bad version, because it stops the read. The version must match exactly: a trailing blank is
  // enough to refuse it.
  check({
      {"version_alone", with_api("v1alpha1", "s", good),
       "unsupported apiVersion 'v1alpha1': " + expected},
      {"trailing_blank", with_api("'vesk.dev/v1alpha1 '", "s", good),
       "unsupported apiVersion 'vesk.dev/v1alpha1 ': " + expected},
      {"other_version", with_api("vesk.dev/v1", "s", good),
       "unsupported apiVersion 'vesk.dev/v1': " + expected},
      {"empty", with_api("''", "s", good), "unsupported apiVersion '': " + expected},
      {"spec_type_error_before_version", with_api("v2", "s", "{run: 5}"),
       yaml_error("invalid type: integer `5`, expected struct SyncStep")},
      {"version_before_empty_name", with_api("v2", "''", good),
       "unsupported apiVersion 'v2': " + expected},
      {"empty_name", with_api("vesk.dev/v1alpha1", "''", good),
       "invalid spec for kind Sync: metadata.name must not be empty"},
      {"empty_name_before_validation", with_api("vesk.dev/v1alpha1", "''", invalid),
       "invalid spec for kind Sync: metadata.name must not be empty"},
      {"bad_name_before_validation", with_api("vesk.dev/v1alpha1", "a/b", invalid),
       "invalid spec for kind Sync: metadata.name must not contain path separators, '..', or SQL "
       "metacharacters ('`)"},
      {"validation_last", with_api("vesk.dev/v1alpha1", "s", invalid),
       "invalid spec for kind Sync: run.args must not be empty"},
  });
}

TEST(ParseKinds, RefusesNamesThatBreakTheCharacterRule) {
  const std::string refused =
      "metadata.name must not contain path separators, '..', or SQL metacharacters ('`)";
  struct NameRow {
    const char* name;
    const char* yaml_name;  // as written in the document
    bool accepted;
  };
  // Two dots in a row are refused inside a name too, as in a..b, while a.b.c passes. The YAML
  // quoting style matters: single quotes keep the backslash of 'a\b' literal, and double quotes
  // let "it's" hold an apostrophe.
  const NameRow rows[] = {
      {"parent_path", "'../x'", false},  {"double_dot_inside", "a..b", false},
      {"slash", "a/b", false},           {"backslash", "'a\\b'", false},
      {"apostrophe", "\"it's\"", false}, {"backtick", "'a`b'", false},
      {"single_dot", "'.'", true},       {"dots_between", "a.b.c", true},
      {"blanks", "' a b '", true},       {"double_quote", "'a\"b'", true},
      {"non_ascii", "café", true},       {"semicolon", "'a;b'", true},
  };
  for (const NameRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Two kinds with different specs show that the name rule is not tied to one of them and that
    // the message carries the kind.
    for (const char* kind : {"Sync", "Identity"}) {
      // kind is a char pointer, so it is wrapped in std::string to compare the text and not the
      // address.
      const std::string spec =
          std::string(kind) == "Sync" ? sync_spec : std::string("type: env\nenv: {A: b}");
      EXPECT_EQ(error_of(document(kind, row.yaml_name, spec)),
                row.accepted ? "" : "invalid spec for kind " + std::string(kind) + ": " + refused);
    }
  }
}

TEST(ParseKinds, ReturnsEveryResourceInOrderOrTheFirstErrorAlone) {
  // document() ends in a newline, so the separator starts a line of its own.
  const std::string two = document("Sync", "first", sync_spec) + "---\n" +
                          document("Identity", "second", "type: env\nenv: {A: b}");
  auto kinds = parse_kinds(two);
  ASSERT_TRUE(kinds) << kinds.error().to_string();
  ASSERT_EQ(kinds->size(), 2u);
  EXPECT_EQ((*kinds)[0].kind(), "Sync");
  EXPECT_EQ((*kinds)[0].name(), "first");
  EXPECT_EQ((*kinds)[0].api_version(), "vesk.dev/v1alpha1");
  EXPECT_EQ((*kinds)[1].kind(), "Identity");
  EXPECT_EQ((*kinds)[1].name(), "second");

  // A bad second document is the whole result; a syntax error after it is never reached.
  EXPECT_EQ(error_of(document("Sync", "first", sync_spec) + "---\n" +
                     document("Sync", "''", sync_spec) + "---\n[unclosed\n"),
            "invalid spec for kind Sync: metadata.name must not be empty");
}

TEST(ParseKinds, KeepsMetadata) {
  auto kinds = parse_kinds(
      "kind: Identity\napiVersion: vesk.dev/v1alpha1\nmetadata:\n  name: id\n"
      "  labels: {tier: gold, a: '1'}\n  annotations: {note: x}\nspec: {type: env, env: {A: b}}\n");
  ASSERT_TRUE(kinds) << kinds.error().to_string();
  // The quotes around '1' in the text are needed: a bare 1 would be refused as a label value.
  const Metadata expected{"id", {{"a", "1"}, {"tier", "gold"}}, {{"note", "x"}}};
  EXPECT_EQ((*kinds)[0].metadata(), expected);
  // Refers into kinds, so it must not outlive it; std::get throws if the resource holds another
  // alternative.
  const auto& identity = std::get<VeskKind::Identity>((*kinds)[0].variant);
  EXPECT_EQ(identity.spec.env, (subprocess::EnvMap{{"A", "b"}}));
}

// Every kind reaches its own reader and its own validation, with the kind's own word.
TEST(ParseKinds, DispatchesEachKind) {
  // A spec of the wrong shape fails while reading and has the YAML prefix; a readable one that
  // breaks a rule has the "invalid spec" prefix. A broken rule inside a condition is reported as
  // kind Asset, even in a Conditions document. For Sync, pre is checked before run although it is
  // written after it.
  check({
      {"connection_ok", document("Connection", "c", "type: duckdb\npath: db.duckdb"), ""},
      {"connection_read", document("Connection", "c", "type: postgres"),
       yaml_error("unknown variant `postgres`, expected one of `dbt`, `bigquery`, `duckdb`, "
                  "`snowflake`")},
      {"connection_validate", document("Connection", "c", "type: duckdb\npath: ''"),
       "invalid spec for kind Connection: path must not be empty"},
      {"conditions_ok", document("Conditions", "c", "- {type: SQL, name: n, query: select 1}"), ""},
      {"conditions_read", document("Conditions", "c", "items: []"),
       yaml_error("invalid type: map, expected a sequence")},
      {"conditions_empty", document("Conditions", "c", "[]"),
       "invalid spec for kind Conditions: spec must contain at least one condition"},
      {"condition_rules_say_asset",
       document("Conditions", "c", "- {type: SQL, name: n, query: ''}"),
       "invalid spec for kind Asset: SQL.query must not be empty"},
      {"sync_read", document("Sync", "s", "run: {type: command, args: [x]}"),
       yaml_error("unknown variant `command`, expected `Command`")},
      {"sync_pre_before_run",
       document("Sync", "s", "run: {type: Command, args: []}\npre: {type: Command, args: []}"),
       "invalid spec for kind Sync: pre.args must not be empty"},
      {"sync_post_last",
       document("Sync", "s",
                "run: {type: Command, args: [x], env: {A: b}}\npost: {type: Command, args: [x], "
                "env: {1X: b}}"),
       "invalid spec for kind Sync: post.env: invalid environment variable name '1X': must match "
       "[A-Za-z_][A-Za-z0-9_]*"},
      {"asset_ok", document("Asset", "a", "{}"), ""},
      {"asset_validate", document("Asset", "a", "onDrift: [{conditions: '', sync: s}]"),
       "invalid spec for kind Asset: on_drift conditions ref must not be empty"},
      {"origin_validate", document("Origin", "o", "type: DBT\nconnection: ''\nprojectDir: p"),
       "invalid spec for kind Origin: connection must not be empty"},
      {"identity_validate", document("Identity", "i", "type: env\nenv: {}"),
       "invalid spec for kind Identity: spec.env must not be empty"},
  });
}

// Text from outside is read with limits: each of these ends with an error, never a crash or an
// exhausted memory.
TEST(ParseKinds, HostileDocumentsEndWithAnError) {
  const std::string head = "kind: Sync\napiVersion: vesk.dev/v1alpha1\nmetadata: {name: s}\n";
  std::string laughs = "l0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
  // Each level is a list of ten aliases to the level before it, so l8 stands for 10 to the power 9
  // scalars while the text stays short.
  for (int level = 1; level < 9; ++level) {
    laughs += "l" + std::to_string(level) + ": &l" + std::to_string(level) + " [";
    for (int i = 0; i < 10; ++i) laughs += (i ? ", *l" : "*l") + std::to_string(level - 1);
    laughs += "]\n";
  }
  const std::string huge(4 << 20, 'k');
  check({
      {"deep_flow_nesting", head + "spec: " + std::string(100000, '[') + std::string(100000, ']'),
       yaml_error("nesting deeper than 128 levels at line 4 column 134")},
      {"deep_block_nesting_in_an_ignored_key",
       [] {
         std::string text = "kind: Sync\nignored:\n";
         for (int i = 1; i < 300; ++i) text += std::string(2 * i, ' ') + "k:\n";
         return text;
       }(),
       yaml_error("nesting deeper than 128 levels at line 130 column 257")},
      {"alias_bomb", head + laughs + "spec: {run: {type: Command, args: *l8}}\n",
       yaml_error("aliases expand to more than 1000000 nodes at line 9 column 45")},
      {"recursive_alias", head + "spec: &s {run: *s}\n",
       yaml_error("alias `s` refers to a node that contains it at line 4 column 16")},
      {"unknown_anchor", head + "spec: *nowhere\n",
       yaml_error("unknown anchor `nowhere` at line 4 column 7")},
  });
  // A huge scalar is read whole: as a name it is accepted, as a kind it is named in the error.
  auto named = parse_kinds(document("Sync", huge, sync_spec));
  // The error could quote the huge name, so the failure message is cut to 200 characters.
  ASSERT_TRUE(named) << named.error().to_string().substr(0, 200);
  EXPECT_EQ((*named)[0].name().size(), huge.size());
  // The other fields can be left out, because an unknown kind is reported before a missing field.
  auto kind = parse_kinds("kind: " + huge + "\n");
  ASSERT_FALSE(kind);
  EXPECT_EQ(kind.error().to_string(),
            yaml_error("unknown variant `" + huge + "`, expected " + kind_names));
}

}  // namespace
}  // namespace vesk::runtime::kind
