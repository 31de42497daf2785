/*
 * Checks the listing built from a directory of compiled asset files: its JSON text, its kind
 * filter and the error it reports when files are absent or malformed. Small helpers assemble the
 * YAML texts, a temporary directory receives them, and one further helper folds listing and
 * serialising into a single string that is either the JSON or the error's text. Tables of rows
 * compare that string exactly, so the order of entries and the members left out are checked as
 * well.
 */
#include "interface/ls/ls.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json/json_writer.h"
#include "support/temp_dir.h"

namespace vesk::interface::ls {
namespace {

using test_support::TempDir;

// Builds one element of onDrift in YAML flow style. The conditions argument is YAML text already,
// brackets included, so "[]" gives an entry that refers to a Conditions resource holding no
// conditions.
std::string entry(const std::string& conditions_ref, const std::string& conditions,
                  const std::string& sync_ref) {
  return "{conditions: " + conditions + ", conditionsRef: " + conditions_ref +
         ", sync: {run: {type: Command, args: [make]}}, syncRefName: " + sync_ref + "}";
}

std::string sql(const std::string& name) { return "{type: SQL, name: " + name + ", query: q}"; }

// The name argument is the whole metadata mapping with its braces, not a bare name. An empty spec
// leaves the value of spec null, and rest is appended as further top-level lines, so it must start
// in the first column.
std::string compiled(const std::string& name, const std::string& spec,
                     const std::string& rest = "") {
  return "apiVersion: vesk.dev/v1alpha1\nkind: Asset\nmetadata: " + name + "\nspec: " + spec +
         "\n" + rest;
}

// A failure of either step comes back as its text, so one string comparison covers success and
// failure and a mismatch shows the message.
std::string listing(const TempDir& dir, const std::vector<std::string>& kinds) {
  auto output = ls(dir.path(), kinds);
  if (!output) return output.error().to_string();
  auto text = write_compact_json(*output);
  return text ? *text : text.error().to_string();
}

// Three compiled files written by hand, so that what compilation never writes shows too: a file
// named apart from the name inside it, repeated upstreams, one Conditions resource used with
// different conditions by two assets.
void write_target(const TempDir& dir) {
  dir.write("graph.json", R"({"nodes": [], "edges": []})");  // must exist; its content is unused
  // The asset is listed as b, after its file, and inside-b appears nowhere in the expected
  // listing. This is also the first of three files to use shared, here with the condition old.
  dir.write("assets/b.yaml",
            compiled("{name: inside-b, labels: {z: '1', a: ''}}",
                     "{upstreams: [a, a], autoSync: false, onDrift: [" +
                         entry("checks", "[" + sql("c1") + ", " + sql("c2") + "]", "run") + ", " +
                         entry("shared", "[" + sql("old") + "]", "run") + "]}",
                     "connection: {type: duckdb, name: wh, path: w.duckdb}\n"));
  dir.write("assets/a.yaml", compiled("{name: a}", ""));
  // Uses shared again with no conditions, and the connection wh again with another path; the name
  // wh is still listed once.
  dir.write("assets/c.yaml",
            compiled("{name: c}",
                     "{onDrift: [" + entry("shared", "[]", "alpha") + ", " +
                         entry("Shared", "[" + sql("upper") + "]", "alpha") + "]}",
                     "connection: {type: duckdb, name: wh, path: other.duckdb}\n"));
  // The last file in name order to use shared, and so the one whose conditions are listed: old in
  // b, none in c, new here. Wh and Run differ from wh and run only in case; they stay separate
  // entries and sort first, as capitals come before small letters in byte order.
  dir.write(
      "assets/d.yaml",
      compiled("{name: d}", "{onDrift: [" + entry("shared", "[" + sql("new") + "]", "Run") + "]}",
               "connection: {type: duckdb, name: Wh, path: w.duckdb}\n"));
}

// The text written straight from the rows is that of the JSON tree, byte for byte, texts that
// need escapes and the failure on text that is not UTF-8 included.
TEST(LsOutputText, IsTheTextOfTheJsonTree) {
  LsAsset full;
  full.name = "b";
  full.labels = {{"z", "1"}, {"a", ""}, {"k\"ey", "tab\there"}};
  full.upstreams = {"a", "a", "back\\slash"};
  full.auto_sync = false;
  full.on_drift = {{"checks", "run"}, {"caf\xc3\xa9", "\x01ctl"}};
  LsAsset bare;
  bare.name = "a";
  struct Row {
    const char* name;
    LsOutput output;
  };
  // The bytes that are not UTF-8 stand in the assets in one row and in the last kind in the other,
  // so the direct writer must also fail after it has passed over valid rows.
  const Row rows[] = {
      {"empty", {}},
      {"every_kind",
       {{bare, full}, {{"wh"}}, {{"checks", {"c1", "c2"}}, {"none", {}}}, {{"run"}, {"x/y"}}}},
      {"not_utf8", {{LsAsset{.name = "bad\xff"}}, {}, {}, {}}},
      {"not_utf8_in_a_later_kind", {{bare}, {}, {}, {{"\xc3"}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto direct = write_compact_json(row.output);
    auto through_tree = platform::json::write_compact(to_json(row.output));
    ASSERT_EQ(direct.has_value(), through_tree.has_value());
    // Without this check, two writers that both accepted the bad bytes would agree and the row
    // would pass.
    EXPECT_EQ(direct.has_value(), !std::string_view(row.name).starts_with("not_utf8"));
    if (direct) {
      EXPECT_EQ(*direct, *through_tree);
    } else {
      EXPECT_EQ(direct.error().to_string(), through_tree.error().to_string());
    }
  }
}

TEST(Ls, ListsWhatTheCompiledFilesHold) {
  struct Row {
    const char* name;
    std::vector<std::string> kinds;
    const char* json;
  };
  // Asset a shows the defaults: empty labels and upstreams are left out, while autoSync is written
  // as true and onDrift as an empty array. A label with an empty value is kept. In the second row
  // the kinds match in any case, a repeated kind adds nothing, and the kinds not asked for stay as
  // empty arrays.
  const Row rows[] = {
      {"every_kind",
       {},
       R"({"assets":[)"
       R"({"name":"a","autoSync":true,"onDrift":[]},)"
       R"({"name":"b","labels":{"a":"","z":"1"},"upstreams":["a","a"],"autoSync":false,)"
       R"("onDrift":[{"conditions":"checks","sync":"run"},{"conditions":"shared","sync":"run"}]},)"
       R"({"name":"c","autoSync":true,"onDrift":[{"conditions":"shared","sync":"alpha"},)"
       R"({"conditions":"Shared","sync":"alpha"}]},)"
       R"({"name":"d","autoSync":true,"onDrift":[{"conditions":"shared","sync":"Run"}]}],)"
       R"("connections":[{"name":"Wh"},{"name":"wh"}],)"
       R"("conditions":[{"name":"Shared","conditionNames":["upper"]},)"
       R"({"name":"checks","conditionNames":["c1","c2"]},)"
       R"({"name":"shared","conditionNames":["new"]}],)"
       R"("syncs":[{"name":"Run"},{"name":"alpha"},{"name":"run"}]})"},
      {"some_kinds_twice_in_any_case",
       {"CONNECTION", "Conditions", "connection"},
       R"({"assets":[],"connections":[{"name":"Wh"},{"name":"wh"}],)"
       R"("conditions":[{"name":"Shared","conditionNames":["upper"]},)"
       R"({"name":"checks","conditionNames":["c1","c2"]},)"
       R"({"name":"shared","conditionNames":["new"]}],"syncs":[]})"},
  };
  TempDir dir;
  write_target(dir);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(listing(dir, row.kinds), row.json);
  }
}

TEST(Ls, Failures) {
  struct Row {
    const char* name;
    std::vector<std::string> kinds;
    // Paths under the target directory and their texts, written in this order; one row writes
    // c.yaml before b.yaml to show that the order of writing does not matter.
    std::vector<std::pair<std::string, std::string>> files;
    const char* error;
  };
  // In the first row sync passes, and the error names Syncs, the first value that does not, rather
  // than bogus. A missing graph.json gives the same message as a missing assets directory.
  const Row rows[] = {
      // The filter is checked before anything is read: there is no target at all here.
      {"kind_filter_first",
       {"sync", "Syncs", "bogus"},
       {},
       "invalid kind filter: 'Syncs'. Valid values: Asset, Connection, Conditions, Sync"},
      {"empty_kind",
       {""},
       {},
       "invalid kind filter: ''. Valid values: Asset, Connection, Conditions, Sync"},
      {"no_graph_file",
       {},
       {{"assets/a.yaml", compiled("{name: a}", "")}},
       "failed to read assets directory: No such file or directory (os error 2)"},
      {"no_assets_directory",
       {},
       {{"graph.json", "{}"}},
       "failed to read assets directory: No such file or directory (os error 2)"},
      // The first file in name order that does not read fails the listing, whatever was asked.
      {"first_bad_file_in_name_order",
       {"sync"},
       {{"graph.json", "{}"},
        {"assets/a.yaml", compiled("{name: a}", "")},
        {"assets/c.yaml", "apiVersion: x\nmetadata: {name: c}\n"},
        {"assets/b.yaml", compiled("{name: b}", "{autoSync: 'yes'}")}},
       "failed to parse compiled asset: invalid type: string \"yes\", expected a boolean"},
      {"missing_field",
       {},
       {{"graph.json", "{}"}, {"assets/c.yaml", "apiVersion: x\n"}},
       "failed to parse compiled asset: missing field `metadata`"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    for (const auto& [name, text] : row.files) dir.write(name, text);
    EXPECT_EQ(listing(dir, row.kinds), row.error);
  }
}

// Enough files to be read on several threads: the failure reported is still the one a reading in
// name order meets first, a file that does not read before any that does not parse.
TEST(Ls, ManyFilesFailAsIfReadInNameOrder) {
  TempDir dir;
  dir.write("graph.json", "{}");
  for (int i = 0; i < 100; ++i) {
    // Counting from 100 keeps each number at three digits, so a100 to a199 sort by name as they do
    // by number.
    const std::string name = "a" + std::to_string(100 + i);
    dir.write("assets/" + name + ".yaml", compiled("{name: " + name + "}", ""));
  }
  // Both calls replace files the loop wrote. The later name is written first, so reporting early
  // cannot come from the order of writing.
  dir.write("assets/a190.yaml", compiled("{name: a190}", "{autoSync: 'late'}"));
  dir.write("assets/a170.yaml", compiled("{name: a170}", "{autoSync: 'early'}"));
  EXPECT_EQ(listing(dir, {}),
            "failed to parse compiled asset: invalid type: string \"early\", expected a boolean");
  // A directory in place of the file keeps the name in the listing of assets but makes reading it
  // fail.
  std::filesystem::remove(dir.path() / "assets/a180.yaml");
  dir.write("assets/a180.yaml/inside", "a directory stands at the file's name");
  // a180 sorts after a170, yet its failure to read wins over the failure to parse a170. Only the
  // start of the message is compared.
  EXPECT_EQ(listing(dir, {}).rfind("failed to read assets directory: ", 0), 0u);
  EXPECT_EQ(listing(dir, {}).find("early"), std::string::npos);
}

}  // namespace
}  // namespace vesk::interface::ls
