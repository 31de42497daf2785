/*
 * Compares the fast block reader with the libyaml-based parser. Each row states whether
 * read_block_document takes its text; when it does, shape flattens both readers' trees into
 * strings, which must be equal. A refusal is a normal outcome that says nothing about whether the
 * text is valid YAML.
 */
#include "platform/yaml/block_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/yaml/parser.h"

namespace vesk::platform::yaml {
namespace {

// The tree below `id` written out with everything but positions: kinds, styles, types, texts,
// tags and the children in order.
std::string shape(const Document& document, NodeId id) {
  const Node& node = document.node(id);
  // Height and weight are included, so the fast reader must arrive at the same two numbers for
  // each node as the parser does.
  std::string out = std::to_string(static_cast<int>(node.kind)) + "/" +
                    std::to_string(static_cast<int>(node.style)) + "/" +
                    std::to_string(static_cast<int>(node.type)) + "/" + node.tag + "/" +
                    std::to_string(node.height) + "/" + std::to_string(node.weight) + "<" +
                    node.text + ">";
  if (node.kind == NodeKind::scalar) return out;
  out += "(";
  // The parentheses around the children keep nesting apart: the same nodes at another depth give a
  // different string.
  for (const NodeId child : document.children(node)) out += shape(document, child) + " ";
  return out + ")";
}

// Text the block reader takes reads to libyaml's tree but for the positions; any other form is
// left to libyaml.
TEST(BlockReader, TakesOnlyWhatLibyamlReadsAlike) {
  struct Row {
    const char* name;
    const char* text;
    bool taken;
  };
  // literal_blocks is refused for the sequence item after its mapping, not for its literals, which
  // literal_in_mapping takes. A dash in the key's column is taken under a key without a value, as
  // with upstreams in compiled_file, but not after a finished entry, as in item_in_mapping_column.
  // Empty [] and {} are taken, a filled flow collection is not. A # inside quotes is data, while a
  // comment causes refusal.
  const Row rows[] = {
      {"compiled_file",
       "apiVersion: vesk.dev/v1alpha1\nkind: Asset\nmetadata:\n  name: a5000\n  labels:\n"
       "    layer: mart\n    dbt/tag: ''\nspec:\n  upstreams:\n  - a2500\n  - a1666\n"
       "  onDrift:\n  - conditions:\n    - type: SQL\n      name: has-rows\n"
       "      query: select count(*) > 0 from t50\n      interval: 15m\n"
       "      evaluateCacheTtl: null\n    conditionsRef: checks-50\n    sync:\n      pre: null\n"
       "      run:\n        type: Command\n        args:\n        - dbt\n        - --select\n"
       "        - -1\n        env: {}\n      post: null\n    syncRefName: build-50\n"
       "  autoSync: true\n  dbtCloudJobIds: []\n  modelName: a5000\nconnection:\n"
       "  type: duckdb\n  maxAge: '1d'\n",
       true},
      {"indented_sequences_and_nesting",
       "a:\n  - x: 1\n    y:\n      - ~\n      - 1.5\n  - z\nb:\n  c:\n    d: e\n", true},
      {"root_sequence", "- a\n- b: c\n  d: []\n", true},
      {"quoted", "a: 'it''s: #x'\nb: \"q\\\"\\\\\\n\\t\\r\\0\"\nc: \"\"\nd: ''\n", true},
      {"literal_blocks", "a: |\n  select 1\n    from t\n  where x\nb: |-\n    one\n    two\n- c\n",
       false},
      {"literal_in_mapping", "a: |\n  select 1\n    from t\nb: |-\n    one\n    two\nc: x\n", true},
      {"literal_in_sequence", "- |-\n  x\n  y\n- z\n", true},
      {"flow_collection", "a: [b, c]\n", false},
      {"comment", "a: b\n# note\n", false},
      {"comment_after_value", "a: b # note\n", false},
      {"blank_line", "a: b\n\nc: d\n", false},
      {"tab", "a:\tb\n", false},
      {"non_ascii", "a: caf\xc3\xa9\n", false},
      {"two_spaces_after_colon", "a:  b\n", false},
      {"anchor_and_alias", "a: &x b\nc: *x\n", false},
      {"tag", "a: !!str 1\n", false},
      {"document_start", "---\na: b\n", false},
      {"folded", "a: >\n  b\n", false},
      {"keep_chomping", "a: |+\n  b\n", false},
      {"plain_continued_on_next_line", "a: b\n  c\n", false},
      {"unicode_escape", "a: \"\\u00e9\"\n", false},
      {"no_final_break", "a: b", false},
      {"empty_value", "a:\nb: c\n", false},
      {"deeper_line_after_mapping", "a:\n  b: c\n    d: e\n", false},
      {"item_in_mapping_column", "a: b\n- c\n", false},
      {"sequence_in_sequence", "- - a\n", false},
      {"quoted_key", "'a': b\n", false},
      {"value_ending_in_colon", "a: b:\n", false},
      {"plain_scalar_root", "a\n", false},
      {"empty_text", "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto fast = read_block_document(row.text);
    EXPECT_EQ(fast.has_value(), row.taken);
    // Nothing is compared for a refused text; some, such as value_ending_in_colon, are errors in
    // YAML as well.
    if (!fast) continue;
    auto exact = parse_single(row.text);
    // If the fast reader takes a text that the parser rejects, the row fails here.
    ASSERT_TRUE(exact) << exact.error().to_string();
    EXPECT_EQ(shape(*fast, fast->root()), shape(*exact, exact->root()));
  }
}

}  // namespace
}  // namespace vesk::platform::yaml
