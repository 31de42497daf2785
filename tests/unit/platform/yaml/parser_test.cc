/*
 * Drives the YAML parser through its three entries: parse_stream for all documents at once,
 * DocumentStream for one at a time and parse_single for at most one. Trees are read through Value,
 * in strict or lenient mode, and most errors are compared as full text with line and column, both
 * counted from 1. The last tests bound what aliases and nesting can cost, with a budget for alias
 * nodes that Limits can change.
 */
#include "platform/yaml/parser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/yaml/reader.h"

namespace vesk::platform::yaml {
namespace {

// The text of a document's root as a lenient reader sees it, or the error.
std::string first_text(std::string_view yaml) {
  // Errors come back as text too, so a failing row shows the parser's message in place of the
  // value.
  auto document = parse_single(yaml);
  if (!document) return document.error().to_string();
  auto text = read_string(Value::root(*document, Mode::lenient));
  return text ? *text : text.error().to_string();
}

TEST(Parser, SplitsStreamsIntoDocuments) {
  struct Row {
    const char* name;
    const char* yaml;
    std::vector<std::string> roots;  // description of each document's root
  };
  // A marker opens a document even when nothing follows, and an empty document reads as null,
  // described as unit value. So the final --- after a: 1 adds a second root, while a leading ---
  // merely opens the first. Text with neither marker nor content has no document.
  const Row rows[] = {
      {"empty_text", "", {}},
      {"blank_lines", "\n\n  \n", {}},
      {"comments_only", "# a\n# b\n", {}},
      {"bare_marker", "---\n", {"unit value"}},
      {"leading_marker_harmless", "---\na: 1\n", {"map"}},
      {"final_marker_adds_null_document", "a: 1\n---\n", {"map", "unit value"}},
      {"three_documents", "a: 1\n---\n- x\n--- 5\n", {"map", "sequence", "integer `5`"}},
      {"explicit_end", "a: 1\n...\n---\nb\n", {"map", "string \"b\""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto documents = parse_stream(row.yaml);
    ASSERT_TRUE(documents) << documents.error().to_string();
    std::vector<std::string> roots;
    for (const Document& d : *documents) roots.push_back(Value::root(d, Mode::strict).describe());
    EXPECT_EQ(roots, row.roots);
  }
}

TEST(Parser, StreamStopsAtTheFirstBadDocument) {
  DocumentStream stream("a: 1\n---\n[unclosed\n---\nb: 2\n");
  auto first = stream.next();
  // The outer result tells of an error, the inner one whether a document was there.
  ASSERT_TRUE(first && *first);
  auto second = stream.next();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().to_string(),
            "did not find expected ',' or ']' at line 4 column 1, while parsing a flow sequence at "
            "line 3 column 1");
  // After an error the stream is at its end: next succeeds without a document, and b: 2 is not
  // delivered.
  auto after = stream.next();
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after);
}

TEST(Parser, SingleDocumentRefusesASecond) {
  auto document = parse_single("a: 1\n---\nb: 2\n");
  ASSERT_FALSE(document);
  EXPECT_EQ(document.error().to_string(),
            "expected a single document, found more than one at line 3 column 1");
  auto none = parse_single("# nothing\n");
  // Text without a document is accepted, so a caller has to ask has_root before using the root.
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_root());
}

TEST(Parser, ReportsSyntaxAndStructureErrorsWithPosition) {
  // Columns count characters: the cut-short E2 82 takes column 4 as one, so the line feed found in
  // place of its third byte is at column 5. An alias inside its own anchored node is refused
  // because following it would never end.
  const std::pair<const char*, const char*> rows[] = {
      {"a: b: c\n", "mapping values are not allowed in this context at line 1 column 5"},
      {"a:\n\t- b\n",
       "found character that cannot start any token at line 2 column 1, while scanning for the "
       "next token at line 2 column 1"},
      {"a: 'open\n",
       "found unexpected end of stream at line 2 column 1, while scanning a quoted scalar at line "
       "1 column 4"},
      {"a: \xff\n", "invalid leading UTF-8 octet at line 1 column 4"},
      {"a: \xc3\n", "invalid trailing UTF-8 octet at line 1 column 5"},
      {"a: b\nc: \xe2\x82\n", "invalid trailing UTF-8 octet at line 2 column 5"},
      {"a: x\x01y\n", "control characters are not allowed at line 1 column 5"},
      {"a: *nope\n", "unknown anchor `nope` at line 1 column 4"},
      {"a: &x [1, *x]\n", "alias `x` refers to a node that contains it at line 1 column 11"},
      {"a: &x {b: *x}\n", "alias `x` refers to a node that contains it at line 1 column 11"},
      {"a: !custom x\n", "unsupported tag `!custom` at line 1 column 4"},
      {"a: !!int abc\n", "scalar does not match its tag `!!int` at line 1 column 4"},
      {"a: !!str [x]\n", "unsupported tag `!!str` at line 1 column 4"},
  };
  for (const auto& [yaml, message] : rows) {
    SCOPED_TRACE(yaml);
    auto documents = parse_stream(yaml);
    ASSERT_FALSE(documents);
    EXPECT_EQ(documents.error().to_string(), message);
  }
}

// Documents of other programs, read as untyped values, may carry tags of their own.
TEST(Parser, UnknownTagsCountByTheirContentWhenAsked) {
  const Limits by_content{.tags_by_content = true};
  auto document = parse_single(
      "a: !custom x\nb: !custom 5\nc: !!binary aGk=\nd: !seq [1]\ne: !!str 7\n", by_content);
  ASSERT_TRUE(document) << document.error().to_string();
  const Value root = Value::root(*document, Mode::strict);
  ASSERT_EQ(root.entry_count(), 5u);
  struct Row {
    const char* key;
    const char* description;  // as a record message describes the value
    const char* tag;
  };
  // With the setting, an unknown tag is dropped and the content decides: !custom 5 is an integer
  // and !!binary stays undecoded text. !!str is known, so it is kept and makes 7 a string.
  const Row rows[] = {{"a", "string \"x\"", ""},
                      {"b", "integer `5`", ""},
                      {"c", "string \"aGk=\"", ""},
                      {"d", "sequence", ""},
                      {"e", "string \"7\"", "tag:yaml.org,2002:str"}};
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(rows[i].key);
    EXPECT_EQ(root.key(i).text(), rows[i].key);
    EXPECT_EQ(root.value(i).describe(), rows[i].description);
    EXPECT_EQ(root.value(i).node().tag, rows[i].tag);
  }
  // The core schema's own tags keep their checks, and without the setting nothing changes.
  auto mismatch = parse_single("a: !!int abc\n", by_content);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().to_string(),
            "scalar does not match its tag `!!int` at line 1 column 4");
  auto refused = parse_single("a: !custom x\n");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "unsupported tag `!custom` at line 1 column 4");
}

TEST(Parser, RawNulIsRefusedButEscapedNulIsData) {
  // The length 7 carries the text past the NUL; without it the view would end after x and hold
  // valid YAML.
  auto raw = parse_stream(std::string_view("a: x\0y\n", 7));
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error().to_string(), "control characters are not allowed at line 1 column 5");
  EXPECT_EQ(first_text("\"x\\0y\""), std::string("x\0y", 3));
}

TEST(Parser, KeepsTextAsWritten) {
  // Plain 0x1F and ~ come out as written because first_text asks a lenient reader for text, not
  // for a number or null. A leading byte order mark is not part of the text.
  const std::pair<const char*, std::string> rows[] = {
      {"'it''s'", "it's"},
      {"\"tab\\there \\u00e9\"", "tab\there \xc3\xa9"},
      {"|\n  line 1\n  line 2\n", "line 1\nline 2\n"},
      {"|-\n  keep\n", "keep"},
      {">\n  folded\n  text\n", "folded text\n"},
      {"plain\n  continued\n", "plain continued"},
      {"\xef\xbb\xbf"
       "bom",
       "bom"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
      {"0x1F", "0x1F"},
      {"~", "~"},
  };
  for (const auto& [yaml, text] : rows) {
    SCOPED_TRACE(yaml);
    EXPECT_EQ(first_text(yaml), text);
  }
}

TEST(Parser, AliasesShareTheAnchoredNode) {
  auto document = parse_single("a: &x {k: v}\nb: *x\nc: &x other\nd: *x\n");
  ASSERT_TRUE(document);
  Value root = Value::root(*document, Mode::strict);
  ASSERT_EQ(root.entry_count(), 4u);
  // The addresses are equal: an alias refers to the same node, not to a copy.
  EXPECT_EQ(&root.value(0).node(), &root.value(1).node());
  // a later anchor of the same name replaces the earlier one
  EXPECT_EQ(root.value(3).text(), "other");
}

// Builds a document whose expansion grows by about a factor of width at each level: laughs(1, 2)
// gives l0 holding [lol] and l1 holding [*l0, *l0].
std::string laughs(int levels, int width) {
  std::string yaml = "l0: &l0 [lol]\n";
  for (int level = 1; level <= levels; ++level) {
    yaml += "l" + std::to_string(level) + ": &l" + std::to_string(level) + " [";
    for (int i = 0; i < width; ++i) yaml += (i ? ", *l" : "*l") + std::to_string(level - 1);
    yaml += "]\n";
  }
  return yaml;
}

TEST(Parser, AliasBombStopsAtTheBudget) {
  const auto start = std::chrono::steady_clock::now();
  // Written out, level nine alone would hold over two billion nodes, so the parser has to stop by
  // counting, which the time limit at the end confirms.
  auto documents = parse_stream(laughs(9, 10));
  ASSERT_FALSE(documents);
  EXPECT_EQ(documents.error().message(), "aliases expand to more than 1000000 nodes");
  // well under the budget: accepted
  EXPECT_TRUE(parse_stream(laughs(4, 10)));
  // a small budget stops earlier
  auto small = parse_stream(laughs(3, 10), Limits{.max_alias_nodes = 100});
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().to_string(), "aliases expand to more than 100 nodes at line 3 column 25");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(Parser, NestingDeeperThanTheLimitIsRefused) {
  const std::string deep_flow = std::string(100000, '[') + std::string(100000, ']');
  auto flow = parse_stream(deep_flow);
  ASSERT_FALSE(flow);
  // The refusal comes at the first bracket past the limit, long before the 100,000th.
  EXPECT_EQ(flow.error().to_string(), "nesting deeper than 128 levels at line 1 column 129");

  std::string at_limit = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(parse_stream(at_limit));

  std::string block;
  for (int i = 0; i < 200; ++i) block += std::string(static_cast<std::size_t>(i), ' ') + "k:\n";
  auto nested = parse_stream(block);
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().message(), "nesting deeper than 128 levels");

  // an alias counts with the depth of what it expands to
  std::string via_alias = "a: &d " + std::string(100, '[') + std::string(100, ']') +
                          "\nb: " + std::string(30, '[') + "*d" + std::string(30, ']') + "\n";
  // Neither line exceeds the limit by itself, but the 30 brackets of b plus the 100 levels behind
  // *d make 130, before the outer mapping is counted.
  auto aliased = parse_stream(via_alias);
  ASSERT_FALSE(aliased);
  EXPECT_EQ(aliased.error().message(), "nesting deeper than 128 levels");
}

}  // namespace
}  // namespace vesk::platform::yaml
