#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/yaml/parser.h"
#include "platform/yaml/reader.h"
#include "platform/yaml/writer.h"

namespace vesk::test_support {

// Parses `text` as one YAML document and hands its root, read in `mode`, to `read` (a callable
// const Value& -> Read<T>); a text that does not parse gives the parser's error.
template <class F>
auto read_yaml_text(std::string_view text, platform::yaml::Mode mode, F&& read)
    -> std::invoke_result_t<F&, const platform::yaml::Value&> {
  auto document = platform::yaml::parse_single(text);
  if (!document) return std::unexpected(std::move(document.error()));
  return read(platform::yaml::Value::root(*document, mode));
}

// The text of one YAML document whose content `write` (a callable Writer& -> void) writes, or
// "writer error: " and the writer's message.
template <class F>
std::string write_yaml_text(F&& write) {
  platform::yaml::Writer writer;
  writer.begin_document();
  write(writer);
  writer.end_document();
  auto text = writer.finish();
  return text ? *text : "writer error: " + text.error().to_string();
}

// Texts that a careless writer or reader turns into something else: core-schema and YAML 1.1
// look-alikes of null, booleans, numbers and dates, YAML indicators, blanks and line breaks at
// either end, control and non-ASCII characters, and a long text.
inline std::vector<std::string> hostile_texts() {
  return {
      "",
      " ",
      "null",
      "~",
      "Null",
      "NULL",
      "true",
      "False",
      "yes",
      "off",
      "y",
      "42",
      "-7",
      "0x1F",
      "0o17",
      "1e3",
      "1_000",
      ".inf",
      "-.INF",
      ".nan",
      "2024-01-01",
      "12:30:00",
      "-",
      "- item",
      "? key",
      ": x",
      "a: b",
      "a #b",
      "#comment",
      "'",
      "\"",
      "[x, y]",
      "{x: y}",
      "&anchor",
      "*alias",
      "!tag",
      "%directive",
      "@at",
      "`tick",
      "|",
      ">",
      "---",
      "...",
      "line1\nline2",
      "trailing newline\n",
      "\n",
      "\n\nleading breaks",
      "  leading blanks",
      "trailing blanks  ",
      "tab\tinside",
      "\ttab first",
      "carriage\r\nreturn",
      std::string("nul\0inside", 10),
      "bell\x07",
      "delete\x7f",
      "next line\xc2\x85",
      "line separator\xe2\x80\xa8",
      "h\xc3\xa9llo \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
      "\xef\xbb\xbf" "byte order mark",
      "back\\slash \\n",
      "{{ asset.name }}",
      "${HOME}/x",
      "select *\nfrom t\nwhere a = 'x' -- note\n",
      std::string(100000, 'x'),
  };
}

}  // namespace vesk::test_support
