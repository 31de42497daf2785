/*
 * Drives the writer through its begin, key, value and end calls and checks the text that finish
 * returns. Some tests compare that text exactly; others write difficult strings as values, list
 * items and keys, then read them back with this library's own parser or with PyYAML. The round
 * trips run once for each way of writing line breaks, literal blocks and escapes. Calls must nest
 * properly, each key followed by one value, and the result is available after the last document
 * has ended.
 */
#include "platform/yaml/writer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/yaml/parser.h"
#include "platform/yaml/reader.h"
#include "support/yaml_text.h"

namespace vesk::platform::yaml {
namespace {

// Keys come out in the order of the calls, and two documents in one writer are separated by `---`,
// with no marker before the first.
TEST(Writer, WritesDocumentsInTheOrderGiven) {
  Writer w;
  w.begin_document();
  w.begin_mapping();
  w.key("apiVersion");
  w.string("example.dev/v1alpha1");
  w.key("metadata");
  w.begin_mapping();
  w.key("name");
  w.string("orders");
  w.key("labels");
  // A std::map hands over its entries sorted, so `a` is written before `b`. Both values need
  // quotes: a plain 2 would read back as an integer, and YAML 1.1 readers take a plain yes as a
  // boolean.
  w.string_map(std::map<std::string, std::string>{{"b", "2"}, {"a", "yes"}});
  w.end_mapping();
  w.key("spec");
  w.begin_mapping();
  w.key("upstreams");
  // Empty collections are written as [] and {}. A key with nothing after it would read back as
  // null, which strict reading refuses for a list or a map.
  w.string_list(std::vector<std::string>{});
  w.key("env");
  w.string_map(std::map<std::string, std::string>{});
  w.key("query");
  w.string("select *\nfrom orders\n");
  w.key("run");
  // The last item needs quotes because a space followed by # starts a comment in plain text;
  // inside single quotes, each ' is doubled.
  w.string_list(std::vector<std::string>{"sh", "-c", "echo 'hi' # not a comment"});
  w.key("autoSync");
  w.boolean(false);
  w.key("ids");
  w.begin_sequence();
  w.integer(-7);
  w.integer(42);
  w.end_sequence();
  w.key("timeout");
  w.null();
  w.end_mapping();
  w.end_mapping();
  w.end_document();
  w.begin_document();
  w.begin_mapping();
  w.key("second");
  w.string("30m");
  w.end_mapping();
  w.end_document();
  auto text = w.finish();
  ASSERT_TRUE(text) << text.error().to_string();
  EXPECT_EQ(*text,
            "apiVersion: example.dev/v1alpha1\n"
            "metadata:\n"
            "  name: orders\n"
            "  labels:\n"
            "    a: 'yes'\n"
            "    b: '2'\n"
            "spec:\n"
            "  upstreams: []\n"
            "  env: {}\n"
            "  query: |\n"
            "    select *\n"
            "    from orders\n"
            "  run:\n"
            "  - sh\n"
            "  - -c\n"
            "  - 'echo ''hi'' # not a comment'\n"
            "  autoSync: false\n"
            "  ids:\n"
            "  - -7\n"
            "  - 42\n"
            "  timeout: null\n"
            "---\n"
            "second: 30m\n");
}

// Tries one long run without spaces and one long line of words, since a folding writer would break
// at the spaces. Both must stay on the line of their key.
TEST(Writer, NeverFoldsLongLines) {
  const std::string long_text(5000, 'x');
  const std::string words = [] {
    std::string s;
    for (int i = 0; i < 400; ++i) s += "word ";
    return s + "end";
  }();
  Writer w;
  w.begin_document();
  w.begin_mapping();
  w.key("a");
  w.string(long_text);
  w.key("b");
  w.string(words);
  w.end_mapping();
  w.end_document();
  auto text = w.finish();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "a: " + long_text + "\nb: " + words + "\n");
}

TEST(Writer, RefusesTextThatIsNotUtf8) {
  Writer w;
  w.begin_document();
  w.begin_mapping();
  w.key("a");
  // The byte 0xff cannot occur in UTF-8. The call itself reports nothing here; the test finds the
  // error at finish, after the remaining calls have been made as usual.
  w.string("\xff");
  w.end_mapping();
  w.end_document();
  auto text = w.finish();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().to_string(), "text is not valid UTF-8");
}

// Puts each text in three places, as a mapping value, a list item and a mapping key, because each
// place has its own quoting needs. The readers below rely on this order of entries.
std::string write_entries(const std::vector<std::string>& texts,
                          LineBreaks line_breaks = LineBreaks::literal_block) {
  Writer w(line_breaks);
  w.begin_document();
  w.begin_sequence();
  for (const std::string& text : texts) {
    w.begin_mapping();
    w.key("value");
    w.string(text);
    w.key("list");
    w.string_list(std::vector<std::string>{text});
    w.key(text);
    w.string("key");
    w.end_mapping();
  }
  w.end_sequence();
  w.end_document();
  auto out = w.finish();
  // EXPECT is used because ASSERT cannot return from a function with a result. A failure is
  // recorded and the caller gets an empty string.
  EXPECT_TRUE(out) << out.error().to_string();
  return out ? *out : "";
}

// Compares by position: entry 0 is the plain value, entry 1 the list with one item, entry 2 the
// text used as a key.
void expect_read_back(LineBreaks line_breaks) {
  const std::vector<std::string> texts = test_support::hostile_texts();
  const std::string yaml = write_entries(texts, line_breaks);
  auto document = parse_single(yaml);
  ASSERT_TRUE(document) << document.error().to_string();
  const Value root = Value::root(*document, Mode::strict);
  ASSERT_EQ(root.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Dumped as JSON so that line breaks and control characters are visible in the failure
    // message.
    SCOPED_TRACE(nlohmann::json(texts[i]).dump());
    const Value entry = root.item(i);
    ASSERT_EQ(entry.entry_count(), 3u);
    // strict reading takes strings only, so a text that came back as another type fails here
    EXPECT_EQ(read_string(entry.value(0)), texts[i]);
    EXPECT_EQ(read_string(entry.value(1).item(0)), texts[i]);
    EXPECT_EQ(read_string(entry.key(2)), texts[i]);
  }
}

// A fatal failure in the helper leaves just the helper, so the second style is still tried after
// the first has failed.
TEST(Writer, HostileStringsReadBackAsTheSameText) {
  {
    SCOPED_TRACE("literal blocks");
    expect_read_back(LineBreaks::literal_block);
  }
  {
    SCOPED_TRACE("escaped breaks");
    expect_read_back(LineBreaks::escaped);
  }
}

// With escaped breaks a mapping keeps one line per key: nothing a text holds starts a line of
// its own, a block or a second key.
TEST(Writer, EscapedBreaksKeepOneLinePerKey) {
  for (const std::string& text : test_support::hostile_texts()) {
    SCOPED_TRACE(nlohmann::json(text).dump());
    Writer w(LineBreaks::escaped);
    w.begin_document();
    w.begin_mapping();
    w.key("name");
    w.string(text);
    w.key("next");
    w.string("x");
    w.end_mapping();
    w.end_document();
    auto out = w.finish();
    ASSERT_TRUE(out) << out.error().to_string();
    ASSERT_TRUE(out->starts_with("name: ")) << *out;
    // Two breaks, one ending each key's line, show that none of the breaks inside the text was
    // written out.
    EXPECT_EQ(std::count(out->begin(), out->end(), '\n'), 2) << *out;
    EXPECT_TRUE(out->ends_with("\nnext: x\n")) << *out;
  }
  Writer w(LineBreaks::escaped);
  w.begin_document();
  w.begin_mapping();
  w.key("query");
  w.string("select 1\nfrom t\n");
  w.end_mapping();
  w.end_document();
  // An error becomes an empty string here and so fails the comparison.
  EXPECT_EQ(w.finish().value_or(""), "query: \"select 1\\nfrom t\\n\"\n");
}

// PyYAML reads YAML 1.1, where yes, on, 1_000 and 1:30 are not strings.
void expect_pyyaml_read_back(LineBreaks line_breaks) {
  const std::vector<std::string> texts = test_support::hostile_texts();
  std::string dir_template = (std::filesystem::temp_directory_path() / "vesk-yaml-XXXXXX").string();
  // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and the path
  // is taken from the string after the call.
  ASSERT_NE(mkdtemp(dir_template.data()), nullptr);
  const std::filesystem::path dir = dir_template;
  const auto yaml_path = dir / "texts.yaml";
  const auto json_path = dir / "texts.json";
  // Each stream is a temporary that closes at the end of its statement, so both files are complete
  // before the script starts.
  std::ofstream(yaml_path, std::ios::binary) << write_entries(texts, line_breaks);
  std::ofstream(json_path, std::ios::binary) << nlohmann::json(texts).dump();
  // Standard error is merged into the pipe, so a Python traceback ends up in output and in the
  // failure message.
  const std::string command = "/usr/bin/python3 " VESK_SOURCE_DIR
                              "/tests/support/pyyaml_read.py '" +
                              yaml_path.string() + "' '" + json_path.string() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  // The pipe is read to its end before this call, which waits for the script and returns its exit
  // status. The files can be removed only afterwards, as the script may still be using them.
  const int status = pclose(pipe);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(status, 0) << output;
  // A clean exit is not enough: anything printed, even a warning, fails the test.
  EXPECT_EQ(output, "");
}

TEST(Writer, HostileStringsReadBackInPyYaml) {
  {
    SCOPED_TRACE("literal blocks");
    expect_pyyaml_read_back(LineBreaks::literal_block);
  }
  {
    SCOPED_TRACE("escaped breaks");
    expect_pyyaml_read_back(LineBreaks::escaped);
  }
}

}  // namespace
}  // namespace vesk::platform::yaml
