/*
 * Checks the manifest scan, which reads JSON guided by a shape and keeps just the parts the shape
 * names. Two things are tested in turn: whether scan_document takes a text at all, and whether
 * parse_manifest gives the same records or the same error text as the full reader. Because a
 * refusal by the scan hands the text to the full reader, refusing is harmless to the result, while
 * taking a text and reading it differently is not. The remaining tests cover string runs at every
 * offset, cut-off texts and the selection of members.
 */
#include "runtime/dbt/manifest/manifest_scan.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/json/json_reader.h"
#include "platform/json/json_value.h"
#include "runtime/dbt/manifest/dbt_manifest.h"

namespace vesk::runtime::dbt::manifest {
namespace {

// What a manifest text reads as: a summary of the value, or the error's text.
template <class Result>
std::string outcome(const Result& result) {
  // Works for any result type whose value has `nodes` and whose error has to_string(), so both
  // readers go through the same code. Errors are compared by their text, which makes a shifted
  // line or column count as a difference.
  if (!result) return "error: " + result.error().to_string();
  std::string text = "nodes";
  for (const auto& [key, node] : result->nodes) {
    text += " " + key + "=" + node.unique_id + "/" + node.name;
  }
  return text;
}

// The root object adds one level: 127 arrays make 128 levels, which is the deepest taken, and 128
// arrays make 129, which is refused.
std::string nested_arrays(int depth) {
  return R"({"nodes": {}, "x": )" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

// The scan builds a smaller tree than the full JSON reader; whatever it reads must read exactly
// as through the full reader, and text it does not take goes to the full reader.
TEST(ManifestScan, ReadsEveryTextAsTheFullReaderDoes) {
  struct Row {
    const char* name;
    std::string text;
    // This says nothing about whether the text is a valid manifest. The bare string "manifest" is
    // sound JSON, so the scan takes it, and the error comes later from the records.
    bool scanned;  // the scan takes the text itself
  };
  // Skipped values are held to the same grammar as kept ones, so a bad escape, ill-formed UTF-8 or
  // 1e500 refuses the text even under "x". Size counts by what a double can hold: 24 digits go
  // beyond 64 bits but are taken, a 1 followed by 400 zeros is not, and 1e-999 is taken because it
  // reads as zero. Rows that put numbers where text is read compare how each reader words the
  // number in its error, for -0 and 1.50 too.
  const Row rows[] = {
      {"minimal", R"({"nodes": {}})", true},
      {"skipped_values_of_every_kind",
       "{\"metadata\": {\"v\": [1, -2, 3.5e-3, 1E+2, true, false, null, \"\\u00e9\\n\", {}], "
       "\"e\": []},\n \"nodes\": {\"m\": {\"unique_id\": \"model.p.m\", \"resource_type\": "
       "\"model\", \"name\": \"m\", \"package_name\": \"p\", \"config\": {\"a\": [[[]]]}, "
       "\"created_at\": 1759423716.41968}}, \"sources\": {}, \"child_map\": {\"x\": [\"y\"]}}",
       true},
      {"escaped_key_names_a_field",
       R"({"nod\u0065s": {"m": {"unique_id": "a\"b\\c\/d", "resource_type": "model", "name": "\ud83d\ude00", "package_name": "p"}}})",
       true},
      {"bom_and_line_breaks",
       "\xEF\xBB\xBF\r\n{\r\n  \"nodes\": {\r\n    \"é\": {\"unique_id\": \"ü\"}\r\n  }\r\n}\r\n",
       true},
      {"duplicate_record_key_after_multibyte_text",
       "{\"x\": \"ééé\", \"nodes\": {}, \"nodes\": {}}", true},
      {"missing_field_on_a_later_line",
       "{\"nodes\": {\n  \"m\": {\"unique_id\": \"m\", \"resource_type\": \"model\",\n"
       "  \"name\": \"m\", \"desc\": \"日本語\"}\n}}",
       true},
      {"record_as_array", R"([{"m": ["id", "model", "m", "p", ["t"], {"nodes": ["x"]}]}])", true},
      {"null_for_defaulted_tags",
       R"({"nodes": {"m": {"unique_id": "m", "resource_type": "model", "name": "m", "package_name": "p", "tags": null}}})",
       true},
      {"numbers_where_text_is_read",
       R"({"nodes": {"a": {"unique_id": -0}, "b": {"unique_id": 1.50}}})", true},
      {"integer_beyond_64_bits", R"({"nodes": {"a": {"unique_id": 123456789012345678901234}}})",
       true},
      {"negative_beyond_64_bits", R"({"nodes": {"a": {"unique_id": -9223372036854775809}}})", true},
      {"tiny_number_reads_as_zero", R"({"nodes": {}, "x": 1e-999})", true},
      {"kwargs_of_any_value",
       R"({"nodes": {"t": {"unique_id": "t", "resource_type": "test", "name": "t", "package_name": "p", "test_metadata": {"name": "n", "kwargs": {"a": [1, {"b": null}], "c": 2.5}}}}})",
       true},
      {"not_an_object", R"("manifest")", true},
      {"deepest_nesting_allowed", nested_arrays(127), true},
      // Text the scan leaves to the full reader.
      {"nesting_too_deep", nested_arrays(128), false},
      {"empty_text", "", false},
      {"only_white_space", " \n ", false},
      {"trailing_comma", R"({"nodes": {},})", false},
      {"missing_colon", R"({"nodes" {}})", false},
      {"unterminated_string", R"({"nodes": {}, "x": "abc)", false},
      {"bad_escape", R"({"nodes": {}, "x": "\x"})", false},
      {"lone_low_surrogate", R"({"nodes": {}, "x": "\udc00"})", false},
      {"high_surrogate_alone", R"({"nodes": {}, "x": "\ud800x"})", false},
      {"control_character", "{\"nodes\": {}, \"x\": \"a\tb\"}", false},
      {"ill_formed_utf8_in_skipped_string", "{\"nodes\": {}, \"x\": \"\xC0\xAF\"}", false},
      {"surrogate_encoded_in_utf8", "{\"nodes\": {}, \"x\": \"\xED\xA0\x80\"}", false},
      {"number_too_large", R"({"nodes": {}, "x": 1e500})", false},
      {"leading_zero", R"({"nodes": {}, "x": 01})", false},
      {"plus_sign", R"({"nodes": {}, "x": +1})", false},
      {"fraction_without_digits", R"({"nodes": {}, "x": 1.})", false},
      {"literal_cut_short", R"({"nodes": {}, "x": tru})", false},
      {"text_after_the_value", R"({"nodes": {}} {})", false},
      {"unclosed_object", R"({"nodes": {})", false},
      {"lone_surrogate_in_kept_string", R"({"nodes": {"a": {"unique_id": "\udc00"}}})", false},
      {"ill_formed_utf8_in_kept_key", "{\"nodes\": {\"\xFF\": {}}}", false},
      {"number_too_large_in_kept_value", R"({"nodes": {"a": {"unique_id": -1e999}}})", false},
      {"huge_integer_in_kept_value",
       "{\"nodes\": {\"a\": {\"unique_id\": 1" + std::string(400, '0') + "}}}", false},
  };
  // "nodes" kept whole, everything else skipped.
  static constexpr ScanShape whole{};
  // A default ScanShape keeps its value whole. The shapes refer to one another by address, and a
  // constexpr object can hold the address of a local just when that local is static.
  static constexpr ScanMember members[] = {{"nodes", &whole}};
  static constexpr ScanShape shape{ScanShape::Kind::record, members};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(scan_document(row.text, shape).has_value(), row.scanned);
    // Compared for refused texts as well, which proves that handing over to the full reader loses
    // neither the value nor the error's position.
    EXPECT_EQ(outcome(parse_manifest(row.text)),
              outcome(platform::json::read_text(row.text, read_dbt_manifest)));
  }
}

// Strings are passed over a word at a time: whatever ends a plain run must be seen at every
// offset within a word, in kept and skipped strings alike.
TEST(ManifestScan, SeesEveryByteThatEndsAPlainRun) {
  static constexpr ScanShape whole{};
  static constexpr ScanMember members[] = {{"nodes", &whole}};
  static constexpr ScanShape shape{ScanShape::Kind::record, members};
  // The list mixes bytes that end a run legally, such as an escape or two-byte and four-byte
  // UTF-8, with ones that make the text invalid: a raw tab, 0x01, 0xFF, and 0xC3 followed by a
  // letter instead of a continuation byte. The lone quote closes the string early, so the letters
  // after it break the syntax. 0x7F is plain text in JSON and must not be refused as a control
  // character.
  const char* specials[] = {"\"",   "\\n",      "\\u00e9",          "\t",   "\x01",
                            "\x7f", "\xC3\xA9", "\xF0\x9F\x98\x80", "\xFF", "\xC3"};
  // Offsets 0 to 16 span two full eight-byte words and the first byte of the next.
  for (int offset = 0; offset < 17; ++offset) {
    for (const char* special : specials) {
      const std::string text = std::string(offset, 'a') + special + "bcdefghij";
      // The same string goes once under the skipped "x" and once into the kept "unique_id", since
      // the two kinds must agree on what is valid.
      for (const std::string& manifest :
           {R"({"nodes": {}, "x": ")" + text + R"("})",
            R"({"nodes": {"m": {"unique_id": ")" + text + R"("}}})"}) {
        SCOPED_TRACE(manifest);
        // The full reader decides what is valid here, so no table of expected results has to be
        // kept for the 17 offsets, ten specials and two places.
        EXPECT_EQ(scan_document(manifest, shape).has_value(),
                  platform::json::parse_document(manifest).has_value());
        EXPECT_EQ(outcome(parse_manifest(manifest)),
                  outcome(platform::json::read_text(manifest, read_dbt_manifest)));
      }
    }
  }
}

// The text handed over may be part of a larger buffer: nothing past its end is read.
TEST(ManifestScan, RefusesEveryTextCutShort) {
  static constexpr ScanShape whole{};
  static constexpr ScanMember members[] = {{"nodes", &whole}};
  static constexpr ScanShape shape{ScanShape::Kind::record, members};
  // Strings, escapes, numbers and literals appear both in a skipped and in a kept value, so a cut
  // falls inside each kind of token on both sides.
  const std::string text =
      R"({"x": ["a long skipped string", "\u00e9\u00e9", -12.5e+3, true, null, false],)"
      R"( "nodes": {"m": ["a long kept string", 123456, 0.5, true, null]}})";
  // The full text has to be taken first; otherwise the refusals below would prove nothing about
  // the cut.
  ASSERT_TRUE(scan_document(text, shape).has_value());
  for (std::size_t length = 0; length < text.size(); ++length) {
    SCOPED_TRACE(length);
    // The view ends at `length`, but the rest of the text still follows in memory. A scan that
    // looked past the end would find the missing part there and take the text. Each shorter text
    // lacks at least the root's closing brace, so none may be taken.
    EXPECT_FALSE(scan_document(std::string_view(text.data(), length), shape).has_value());
  }
}

// Nests the kinds of shape: the root is a record, "items" is a map whose values all follow
// `inner`, and `inner` keeps just "keep".
TEST(ManifestScan, KeepsOnlyTheMembersOfTheShape) {
  static constexpr ScanShape whole{};
  static constexpr ScanMember inner_members[] = {{"keep", &whole}};
  static constexpr ScanShape inner{ScanShape::Kind::record, inner_members};
  static constexpr ScanShape map{ScanShape::Kind::map, {}, &inner};
  static constexpr ScanMember root_members[] = {{"items", &map}, {"all", &whole}};
  static constexpr ScanShape root{ScanShape::Kind::record, root_members};
  // "items" also occurs inside the dropped member, to show that a name counts at its own level
  // alone. In "a" the member "keep" is repeated around a dropped one, and "b" is an array where
  // the shape expects a record.
  const std::string text =
      R"({"items": {"a": {"keep": 1, "drop": [1, 2], "keep": {"x": 2}}, "b": [{"drop": 3}]},
          "drop": {"items": 4}, "all": {"drop": 5}})";

  auto document = scan_document(text, root);
  ASSERT_TRUE(document.has_value());
  auto value = platform::json::to_value(
      platform::yaml::Value::root(*document, platform::yaml::Mode::strict));
  ASSERT_TRUE(value.has_value());
  // A record keeps its members, repeats included (the last one shows here); a value that is not
  // an object is kept whole.
  EXPECT_EQ(value->dump(), R"({"all":{"drop":5},"items":{"a":{"keep":{"x":2}},"b":[{"drop":3}]}})");
  // Entries are taken by position in the text, so value(0) is "items" and its value(0) is "a". The
  // dump above lists "all" first because its keys are sorted.
  const platform::yaml::Value a =
      platform::yaml::Value::root(*document, platform::yaml::Mode::strict).value(0).value(0);
  // Two entries are the two "keep" members; "drop" is gone. The repeat has to survive the scan so
  // that the records can still report a duplicate field.
  EXPECT_EQ(a.entry_count(), 2u);
}

}  // namespace
}  // namespace vesk::runtime::dbt::manifest
