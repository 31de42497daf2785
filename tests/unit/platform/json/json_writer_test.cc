/*
 * Pins the exact text that write_compact and write_pretty produce, including member order, escapes
 * and empty containers, and the error for text that is not UTF-8.
 */
#include "platform/json/json_writer.h"

#include <gtest/gtest.h>

namespace vesk::platform::json {
namespace {

TEST(JsonWriter, CompactAndPrettyText) {
  // ordered_json keeps members in insertion order, so "nodes" stays ahead of "edges"; a plain
  // nlohmann::json would sort "edges" first.
  nlohmann::ordered_json graph;
  graph["nodes"] = nlohmann::ordered_json::array(
      {{{"name", "orders"}, {"kind", "Asset"}, {"labels", nlohmann::ordered_json::object()}}});
  graph["edges"] = nlohmann::ordered_json::array();
  auto pretty = write_pretty(graph);
  ASSERT_TRUE(pretty);
  EXPECT_EQ(*pretty,
            "{\n"
            "  \"nodes\": [\n"
            "    {\n"
            "      \"name\": \"orders\",\n"
            "      \"kind\": \"Asset\",\n"
            "      \"labels\": {}\n"
            "    }\n"
            "  ],\n"
            "  \"edges\": []\n"
            "}");
  EXPECT_EQ(write_compact(graph),
            R"({"nodes":[{"name":"orders","kind":"Asset","labels":{}}],"edges":[]})");

  // dynamic values keep their members sorted by key
  nlohmann::json row = {{"zeta", 1}, {"alpha", "\xc3\xa9\x01\n/"}, {"Beta", nullptr}};
  EXPECT_EQ(write_compact(row), "{\"Beta\":null,\"alpha\":\"\xc3\xa9\\u0001\\n/\",\"zeta\":1}");
}

TEST(JsonWriter, RefusesTextThatIsNotUtf8) {
  // The byte 0xff can't occur in UTF-8. The error is a fixed sentence, so the refused text does
  // not show up in it.
  auto text = write_compact(nlohmann::json{{"k", "secret\xff"}});
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().to_string(), "text is not valid UTF-8");
}

}  // namespace
}  // namespace vesk::platform::json
