/*
 * Checks that Metadata survives the trip to YAML and back. Values go through write() to text,
 * which is compared with literals or parsed again and read by both read_metadata and
 * Metadata::deserialize. The last test covers what deserialize accepts beyond quoted strings.
 */
#include "runtime/kind/metadata.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/yaml/parser.h"

namespace vesk::runtime::kind {
namespace {

namespace yaml = platform::yaml;

std::string write(const Metadata& metadata) {
  yaml::Writer writer;
  writer.begin_document();
  metadata.serialize(writer);
  writer.end_document();
  auto text = writer.finish();
  // A writer failure is returned as text, so the caller's comparison fails and prints the reason.
  return text ? *text : "writer error: " + text.error().to_string();
}

TEST(Metadata, WritesNameThenNonEmptyMapsSorted) {
  struct Row {
    const char* name;
    Metadata metadata;
    const char* yaml;
  };
  // Keys come out in byte order, so B precedes a and b. The values 1 and 2 and the key n are
  // quoted because a YAML reader could take them for numbers or a boolean.
  const Row rows[] = {
      {"name_only", {"orders", {}, {}}, "name: orders\n"},
      {"labels_sorted",
       {"orders", {{"b", "2"}, {"a", "1"}, {"B", "x"}}, {}},
       "name: orders\nlabels:\n  B: x\n  a: '1'\n  b: '2'\n"},
      {"annotations_only",
       {"orders", {}, {{"note", "kept as is"}}},
       "name: orders\nannotations:\n  note: kept as is\n"},
      {"both",
       {"o", {{"tier", "gold"}}, {{"n", "x"}}},
       "name: o\nlabels:\n  tier: gold\nannotations:\n  'n': x\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(write(row.metadata), row.yaml);
  }
}

TEST(Metadata, ReadsBackWhatItWrote) {
  // Several of these texts read as numbers, nulls, comments or list items when bare, so they
  // return intact only if the writer quotes them.
  const Metadata tricky[] = {
      {"42", {{"true", "~"}, {"", "null"}, {"k", "1e3"}}, {{"a: b", " lead"}, {"#", "x\ny\n"}}},
      {"'quoted'", {{"0x10", "-"}}, {{"é", "- item"}}},
      {".", {}, {{"empty", ""}}},
  };
  for (const Metadata& metadata : tricky) {
    SCOPED_TRACE(metadata.name);
    const std::string text = write(metadata);
    auto document = yaml::parse_single(text);
    ASSERT_TRUE(document) << document.error().to_string();
    auto strict = read_metadata(yaml::Value::root(*document, yaml::Mode::strict));
    ASSERT_TRUE(strict) << strict.error().to_string() << "\n" << text;
    EXPECT_EQ(*strict, metadata);
    auto lenient = Metadata::deserialize(yaml::Value::root(*document, yaml::Mode::strict));
    ASSERT_TRUE(lenient) << lenient.error().to_string() << "\n" << text;
    EXPECT_EQ(*lenient, metadata);
  }
}

TEST(Metadata, DeserializeTakesAnyScalarAsText) {
  // labels has no value and reads as an empty map; 42 and true are kept as their text.
  auto document = yaml::parse_single("name: 42\nlabels:\nannotations: {n: true}\n");
  ASSERT_TRUE(document);
  auto metadata = Metadata::deserialize(yaml::Value::root(*document, yaml::Mode::strict));
  ASSERT_TRUE(metadata) << metadata.error().to_string();
  EXPECT_EQ(*metadata, (Metadata{"42", {}, {{"n", "true"}}}));
}

}  // namespace
}  // namespace vesk::runtime::kind
