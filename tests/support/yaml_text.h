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
// look-alikes of null, booleans, numbers, times and dates, YAML indicators and directives, quotes
// and escapes, blanks and line breaks at either end and inside, control, format and non-ASCII
// characters (NUL and a leading byte-order mark among them), template-like texts, and long texts.
inline std::vector<std::string> hostile_texts() {
  std::vector<std::string> texts = {
      "",
      " ",
      "  ",
      "yes",
      "Yes",
      "YES",
      "no",
      "No",
      "on",
      "On",
      "ON",
      "off",
      "y",
      "Y",
      "n",
      "N",
      "true",
      "True",
      "FALSE",
      "null",
      "Null",
      "NULL",
      "~",
      "=",
      "<<",
      "0",
      "42",
      "-1",
      "+1",
      "007",
      "0x1F",
      "0o17",
      "0b101",
      "1_000",
      "1:30",
      "190:20:30.15",
      "1e3",
      "1E3",
      "1.5",
      "1.",
      ".5",
      "-.5",
      ".inf",
      "-.inf",
      "+.INF",
      ".NaN",
      ".nan",
      "2024-01-31",
      "2001-12-14t21:59:43.10-05:00",
      "2001-12-14 21:59:43.10 -5",
      "12:30:00",
      "30m",
      "1h30m",
      "- x",
      "-",
      "--",
      "---",
      "...",
      "a: b",
      "a:b",
      "a:",
      ":a",
      "? x",
      "?",
      "#c",
      "a #c",
      "a#c",
      "key: value # c",
      "[x]",
      "{x: y}",
      "]",
      "}",
      ",",
      ",x",
      "&a",
      "*a",
      "!t",
      "!!str x",
      "|",
      "|x",
      ">",
      "> x",
      "%x",
      "@x",
      "`x",
      "'x'",
      "\"x\"",
      "'",
      "\"",
      "\\",
      "\\n",
      " lead",
      "trail ",
      " both ",
      "\ttab",
      "tab\t",
      "a\tb",
      "line\nbreak",
      "trailing\n",
      "\nleading",
      "two\n\n",
      "\n",
      "\n\n",
      "\r\n",
      "cr\rmid",
      "multi\nline  \nwith trailing spaces ",
      "  indented\nblock\n",
      "\xc3\xa9",
      "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",
      "emoji \xf0\x9f\x8e\x89",
      "\xe2\x80\xa8sep",
      "para\xe2\x80\xa9",
      "nel\xc2\x85",
      "zero\xe2\x80\x8bwidth",
      "\xef\xbb\xbf"
      "bom",
      "ctrl\x01\x1f\x7f",
      "c1\xc2\x80\xc2\x9f",
      std::string("nul\0mid", 7),
      std::string("\0", 1),
      "%YAML 1.1",
      "--- x",
      "... x",
      "{{ asset.name }}",
      "${HOME}/x",
      "C:\\path",
      "it's",
      "say \"hi\"",
      "False",
      ": x",
      "\n\nleading breaks",
      "carriage\r\nreturn",
      "select *\nfrom t\nwhere a = 'x' -- note\n",
  };
  texts.push_back(std::string(10000, 'a'));
  texts.push_back(std::string(100000, 'x'));
  std::string long_words;
  for (int i = 0; i < 300; ++i) long_words += "word ";
  texts.push_back(long_words);
  texts.push_back(long_words + "\n" + long_words + "\n");
  return texts;
}

}  // namespace vesk::test_support
