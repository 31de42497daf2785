/*
 * Pins the JSON form of a dependency graph in both directions: the exact text write_graph_json
 * produces, and what read_graph_json accepts or reports. Reading has two routes, a fast reader for
 * the usual form and a full reader that goes through the document tree. The last test runs both on
 * the same texts and requires read_graph_json to agree with the full reader in graphs and in error
 * messages.
 */
#include "runtime/compile/graph/graph_json.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/json/json_reader.h"

namespace vesk::runtime::compile::graph {
namespace {

TEST(GraphJson, WritesTheFileText) {
  // The second node gathers the special cases: labels given out of key order, a quote, a
  // backslash, a newline, a control character and a slash. The edge appears twice because repeats
  // must survive writing.
  const DependencyGraph graph{
      {
          {"a", "Asset", {}},
          {"caf\xc3\xa9", "Asset", {{"team", "data"}, {"desc", "say \"hi\"\\\n\x01/"}}},
      },
      {{"a", "caf\xc3\xa9"}, {"a", "caf\xc3\xa9"}},
  };
  EXPECT_EQ(write_graph_json(graph).value(),
            "{\n"
            "  \"nodes\": [\n"
            "    {\n"
            "      \"name\": \"a\",\n"
            "      \"kind\": \"Asset\"\n"
            "    },\n"
            "    {\n"
            "      \"name\": \"caf\xc3\xa9\",\n"
            "      \"kind\": \"Asset\",\n"
            "      \"labels\": {\n"
            "        \"desc\": \"say \\\"hi\\\"\\\\\\n\\u0001/\",\n"
            "        \"team\": \"data\"\n"
            "      }\n"
            "    }\n"
            "  ],\n"
            "  \"edges\": [\n"
            "    {\n"
            "      \"from\": \"a\",\n"
            "      \"to\": \"caf\xc3\xa9\"\n"
            "    },\n"
            "    {\n"
            "      \"from\": \"a\",\n"
            "      \"to\": \"caf\xc3\xa9\"\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(GraphJson, EmptyGraphHasEmptyArrays) {
  // Empty arrays stay on one line as [], and both members are written even when there is nothing
  // in them, since reading requires both.
  EXPECT_EQ(write_graph_json(DependencyGraph{}).value(), "{\n  \"nodes\": [],\n  \"edges\": []\n}");
  EXPECT_EQ(read_graph_json("{\n  \"nodes\": [],\n  \"edges\": []\n}").value(), DependencyGraph{});
}

TEST(GraphJson, NameThatIsNotUtf8CannotBeWritten) {
  const DependencyGraph graph{{{"bad\xff", "Asset", {}}}, {}};
  auto text = write_graph_json(graph);
  ASSERT_FALSE(text);
  // The message must not carry the bad byte along, or the error text would itself be invalid
  // UTF-8.
  EXPECT_EQ(text.error().to_string().find("\xff"), std::string::npos);
}

TEST(GraphJson, ReadsBackWhatItWrites) {
  // Covers what a round trip could lose: an empty label value, a quote inside a label key, a tab,
  // a self edge and a name outside ASCII.
  const DependencyGraph graph{
      {
          {"B", "Asset", {}},
          {"a", "Asset", {{"k", ""}, {"tier", "gold"}}},
          {"\xe6\x97\xa5\xe6\x9c\xac", "Asset", {{"q\"", "\t"}}},
      },
      {{"B", "a"}, {"a", "a"}, {"a", "\xe6\x97\xa5\xe6\x9c\xac"}},
  };
  EXPECT_EQ(read_graph_json(write_graph_json(graph).value()).value(), graph);
}

TEST(GraphJson, ReadingChecksEveryRecord) {
  struct Row {
    const char* name;
    const char* text;
    const char* result;  // the nodes and edges read, or the error
  };
  // The column tells where the reader noticed the problem. A missing field is reported at the
  // closing brace of its record: in "node_without_kind" ten characters precede the node and the
  // node takes twelve, hence column 22. A duplicate field is reported where the second key starts,
  // and a wrong type where the value starts. Records may also be arrays with their fields in
  // order, which is why [1] fails on its first element, taken as the nodes, and not on being an
  // array.
  const Row rows[] = {
      {"labels_absent_kind_any_unknown_keys_skipped",
       R"({"extra":1,"nodes":[{"name":"a","kind":"Model","x":[]}],"edges":[{"to":"a","from":"b","w":0}]})",
       "a:Model{} | b>a"},
      {"labels_read",
       R"({"nodes":[{"name":"a","kind":"Asset","labels":{"t":"x","s":""}}],"edges":[]})",
       "a:Asset{s=,t=x} | "},
      {"records_as_arrays", R"({"nodes":[["a","Asset"]],"edges":[["a","a"]]})", "a:Asset{} | a>a"},
      {"no_nodes", R"({"edges":[]})", "missing field `nodes` at line 1 column 12"},
      {"no_edges", R"({"nodes":[]})", "missing field `edges` at line 1 column 12"},
      {"first_missing_named", R"({})", "missing field `nodes` at line 1 column 2"},
      {"node_without_kind", R"({"nodes":[{"name":"a"}],"edges":[]})",
       "missing field `kind` at line 1 column 22"},
      {"edge_without_to", R"({"nodes":[],"edges":[{"from":"a"}]})",
       "missing field `to` at line 1 column 33"},
      {"edges_twice", R"({"nodes":[],"edges":[],"edges":[]})",
       "duplicate field `edges` at line 1 column 24"},
      {"name_twice", R"({"nodes":[{"name":"a","name":"b","kind":"Asset"}],"edges":[]})",
       "duplicate field `name` at line 1 column 23"},
      {"not_an_object", R"([1])",
       "invalid type: integer `1`, expected a sequence at line 1 column 2"},
      {"graph_is_a_string", R"("g")",
       "invalid type: string \"g\", expected struct DependencyGraph at line 1 column 1"},
      {"node_is_a_number", R"({"nodes":[7],"edges":[]})",
       "invalid type: integer `7`, expected struct GraphNode at line 1 column 11"},
      {"edge_is_null", R"({"nodes":[],"edges":[null]})",
       "invalid type: unit value, expected struct GraphEdge at line 1 column 22"},
      {"label_value_not_text",
       R"({"nodes":[{"name":"a","kind":"Asset","labels":{"n":1}}],"edges":[]})",
       "invalid type: integer `1`, expected a string at line 1 column 52"},
      {"labels_null", R"({"nodes":[{"name":"a","kind":"Asset","labels":null}],"edges":[]})",
       "invalid type: unit value, expected a map at line 1 column 47"},
      {"name_not_text", R"({"nodes":[{"name":true,"kind":"Asset"}],"edges":[]})",
       "invalid type: boolean `true`, expected a string at line 1 column 19"},
      {"broken_json", R"({"nodes":[)",
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
       "literal at line 1 column 10"},
      {"empty_text", "",
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
       "literal at line 1 column 1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto graph = read_graph_json(row.text);
    // Holds either the error text or the graph in a compact form, so both kinds of row share one
    // expected column.
    std::string result;
    if (!graph) {
      result = graph.error().to_string();
    } else {
      for (const GraphNode& node : graph->nodes) {
        // Nodes are joined without a separator, which is enough for the single-node graphs in the
        // table.
        result += node.name + ":" + node.kind + "{";
        std::string labels;
        for (const auto& [key, value] : node.labels) {
          labels += (labels.empty() ? "" : ",") + key + "=" + value;
        }
        result += labels + "}";
      }
      result += " |";
      for (const GraphEdge& edge : graph->edges) result += " " + edge.from + ">" + edge.to;
      // Keeps the blank after the bar when there are no edges, as in "a:Asset{s=,t=x} | ".
      if (graph->edges.empty()) result += " ";
    }
    EXPECT_EQ(result, row.result);
  }
}

// Text in one pass or through the document tree, the graph read is the same: the fast reader
// takes exactly the form compilation writes and leaves every other to the full reader.
TEST(GraphJson, FastReaderTakesOnlyWhatReadsTheSameEitherWay) {
  struct Row {
    const char* name;
    std::string text;
    bool fast;  // whether the fast reader takes it
  };
  // A false in the last column does not mean the text is bad. Unknown members and records written
  // as arrays are still read by the full reader, while a missing comma or a repeated name fails
  // there too.
  const Row rows[] = {
      {"as_written",
       write_graph_json({{{"a", "Asset", {{"k", "v"}, {"e", ""}}}, {"b", "Asset", {}}},
                         {{"a", "b"}, {"a", "b"}, {"ghost", "a"}}})
           .value(),
       true},
      {"members_in_any_order",
       R"({"edges":[{"to":"b","from":"a"}],"nodes":[{"labels":{},"kind":"X","name":"a"}]})", true},
      {"escapes_in_values",
       R"({"nodes":[{"name":"a\"\u00e9\n","kind":"A","labels":{"k":"\t"}}],"edges":[]})", true},
      {"trailing_blanks", "{\"nodes\":[],\"edges\":[]}\n \t\r\n", true},
      {"unknown_member", R"({"nodes":[{"name":"a","kind":"A","x":[1]}],"edges":[],"v":2})", false},
      {"label_key_twice",
       R"({"nodes":[{"name":"a","kind":"A","labels":{"k":"1","k":"2"}}],)"
       R"("edges":[]})",
       false},
      {"escaped_key", R"({"nodes":[{"n\u0061me":"a","kind":"A"}],"edges":[]})", false},
      {"record_as_array", R"({"nodes":[["a","A"]],"edges":[["a","a"]]})", false},
      {"byte_order_mark", "\xEF\xBB\xBF{\"nodes\":[],\"edges\":[]}", false},
      {"name_twice", R"({"nodes":[{"name":"a","name":"b","kind":"A"}],"edges":[]})", false},
      {"label_not_text", R"({"nodes":[{"name":"a","kind":"A","labels":{"n":1}}],"edges":[]})",
       false},
      {"text_after_value", R"({"nodes":[],"edges":[]} {})", false},
      {"missing_comma", R"({"nodes":[] "edges":[]})", false},
      {"trailing_comma", R"({"nodes":[{"name":"a","kind":"A"},],"edges":[]})", false},
      {"lone_surrogate", R"({"nodes":[{"name":"\ud800","kind":"A"}],"edges":[]})", false},
      {"raw_control_character", "{\"nodes\":[{\"name\":\"a\x01\",\"kind\":\"A\"}],\"edges\":[]}",
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Both with room past the end of the text (read in place) and without (read from a copy).
    std::string roomy;
    // Reserving first and assigning afterwards copies the text into the larger buffer;
    // constructing roomy from row.text would not ask for the extra room.
    roomy.reserve(row.text.size() + 64);
    roomy = row.text;
    const std::string* texts[] = {&roomy, &row.text};
    for (const std::string* text : texts) {
      auto fast = platform::json::read_graph_fast(*text);
      EXPECT_EQ(fast.has_value(), row.fast);
      // The full reader's answer is the reference for the two comparisons that follow.
      auto full = platform::json::read_text(*text, read_dependency_graph);
      if (fast) {
        // Text the fast reader takes must also be readable in full, otherwise the two routes would
        // disagree about what is valid. The assertion also guards the dereference of full below.
        ASSERT_TRUE(full) << full.error().to_string();
        EXPECT_EQ(to_dependency_graph(*fast), *full);
      }
      // This is the entry point callers use, checked for the rows the fast reader declines as
      // well: the graph or the error must then be the full reader's.
      auto read = read_graph_json(*text);
      ASSERT_EQ(read.has_value(), full.has_value());
      if (read) {
        EXPECT_EQ(*read, *full);
      } else {
        EXPECT_EQ(read.error().to_string(), full.error().to_string());
      }
    }
  }
}

}  // namespace
}  // namespace vesk::runtime::compile::graph
