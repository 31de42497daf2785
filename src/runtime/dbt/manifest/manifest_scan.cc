/*
 * Walks JSON text once, front to back, and feeds the parts a shape keeps to a tree builder. A kept
 * value goes through value, object and array, which recurse into each other, while a member the
 * shape leaves out goes through an iterative check that stores nothing. Both paths advance the
 * same cursor and line count, so positions stay right after a skipped part. The first false
 * returned ends the scan, and the caller gets nullopt rather than a partial tree.
 */
#include "runtime/dbt/manifest/manifest_scan.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "platform/json/json_cursor.h"
#include "platform/yaml/tree_builder.h"

namespace vesk::runtime::dbt::manifest {
namespace {

using platform::json::finite_number;
using platform::json::JsonCursor;
using platform::json::unescape;
using platform::yaml::Document;
using platform::yaml::Limits;
using platform::yaml::Mark;
using platform::yaml::NodeKind;
using platform::yaml::ScalarStyle;
using platform::yaml::ScalarType;
using platform::yaml::TreeBuilder;

// Given to array elements and to members of wholly kept objects. It has static storage, so
// member_shape can return its address.
constexpr ScanShape whole_shape{};

class Scanner {
 public:
  explicit Scanner(std::string_view text)
      : in_{text.data(), text.data() + text.size()}, builder_(limits_, true) {
    if (text.starts_with("\xEF\xBB\xBF")) in_.p += 3;
    line_start_ = in_.p;
    column_at_ = in_.p;
  }

  std::optional<Document> run(const ScanShape& shape) {
    skip_space();
    if (!value(shape)) return std::nullopt;
    skip_space();
    // Text left after the value fails the scan, as in "{} 1".
    if (in_.p != in_.end || !builder_.complete()) return std::nullopt;
    return builder_.take();
  }

 private:
  // The position of `at`, counted as the JSON reader counts: lines from 1, characters (not
  // bytes) within the line from 1. Asked for in increasing order only, so the count goes on from
  // the previous answer.
  Mark mark(const char* at) {
    // A newline was passed since the last answer, so counting restarts at the current line's start
    // and the lines between are never counted.
    if (column_at_ < line_start_) {
      column_at_ = line_start_;
      column_ = 1;
    }
    std::uint32_t characters = 0;  // bytes that start a character: all but continuation bytes
    for (const char* byte = column_at_; byte < at; ++byte) {
      characters += (static_cast<unsigned char>(*byte) & 0xC0) != 0x80 ? 1 : 0;
    }
    // In {"é": 1} the key starts at column 2; its four characters take five bytes, and the
    // continuation byte adds nothing, so its end is column 6.
    column_ += characters;
    column_at_ = at;
    return Mark{line_, column_};
  }

  // The one place where line_ and line_start_ move on, so whitespace between tokens has to be
  // passed here for marks to stay right.
  void skip_space() {
    while (in_.p < in_.end) {
      const char c = *in_.p;
      if (c == ' ' || c == '\t' || c == '\r') {
        ++in_.p;
      } else if (c == '\n') {
        ++in_.p;
        ++line_;
        line_start_ = in_.p;
      } else {
        break;
      }
    }
  }

  bool at(char c) const { return in_.at(c); }

  bool ok(std::expected<void, platform::yaml::Error> step) const { return step.has_value(); }

  // --- Kept values -----------------------------------------------------------------------------

  bool value(const ScanShape& shape) {
    if (in_.p == in_.end) return false;
    // Taken before the cursor moves, because mark cannot go back. Where object or array asks again
    // at the same byte, no characters are added and the answer is the same.
    const Mark start = mark(in_.p);
    switch (*in_.p) {
      case '{':
        return object(shape);
      case '[':
        // The shape is dropped here: it selects members of an object only, so an array's elements
        // are kept whole.
        return array();
      case '"': {
        std::string_view raw;
        bool escaped = false;
        if (!in_.scan_string(raw, escaped)) return false;
        return ok(builder_.scalar(escaped ? unescape(raw) : std::string(raw),
                                  ScalarStyle::double_quoted, ScalarType::string, start,
                                  mark(in_.p), {}, {}));
      }
      case 't':
        return in_.scan_literal("true") && plain(start, "true", ScalarType::boolean);
      case 'f':
        return in_.scan_literal("false") && plain(start, "false", ScalarType::boolean);
      case 'n':
        return in_.scan_literal("null") && plain(start, "null", ScalarType::null);
      default:
        return number(start);
    }
  }

  bool plain(Mark start, std::string text, ScalarType type) {
    return ok(
        builder_.scalar(std::move(text), ScalarStyle::plain, type, start, mark(in_.p), {}, {}));
  }

  // A number as the JSON reader keeps it: an integer in 64 bits (signed when negative) as its
  // decimal value, anything else as the text written, a floating-point number.
  bool number(Mark start) {
    std::string_view token;
    bool integer = false;
    if (!in_.scan_number(token, integer)) return false;
    if (integer) {
      // The value is written out again from its parsed form, so -0 becomes "0".
      if (token[0] == '-') {
        std::int64_t value = 0;
        auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
        if (error == std::errc())
          return plain(start, fmt::format("{}", value), ScalarType::integer);
      } else {
        std::uint64_t value = 0;
        auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
        if (error == std::errc())
          return plain(start, fmt::format("{}", value), ScalarType::integer);
      }
      // Reached when the integer overflows its 64-bit type: 18446744073709551615 is still an
      // integer, while 18446744073709551616 goes on as a floating-point number with its digits as
      // written.
      if (!finite_number(token)) return false;
    }
    return plain(start, std::string(token), ScalarType::floating);
  }

  bool array() {
    if (!ok(builder_.begin_collection(NodeKind::sequence, mark(in_.p), {}, {}))) return false;
    ++in_.p;
    skip_space();
    if (!at(']')) {
      for (;;) {
        if (!value(whole_shape)) return false;
        skip_space();
        if (at(',')) {
          ++in_.p;
          skip_space();
          continue;
        }
        if (at(']')) break;
        return false;
      }
    }
    // The end mark is that of the closing bracket itself, so it is taken before the cursor steps
    // past it.
    if (!ok(builder_.end_collection(mark(in_.p)))) return false;
    ++in_.p;
    return true;
  }

  bool object(const ScanShape& shape) {
    if (!ok(builder_.begin_collection(NodeKind::mapping, mark(in_.p), {}, {}))) return false;
    ++in_.p;
    skip_space();
    if (!at('}')) {
      for (;;) {
        // Also reached after a comma, so {"a":1,} fails here on the brace.
        if (!at('"')) return false;
        // Remembered as a pointer, since a mark is needed only if the member turns out to be kept.
        const char* key_start = in_.p;
        std::string_view raw;
        bool escaped = false;
        if (!in_.scan_string(raw, escaped)) return false;
        std::string unescaped;
        if (escaped) unescaped = unescape(raw);
        const std::string_view key = escaped ? std::string_view(unescaped) : raw;
        const ScanShape* member = member_shape(shape, key);
        // Key and value go to the builder together or not at all, which keeps its mapping in
        // pairs.
        if (member != nullptr) {
          const Mark start = mark(key_start);
          if (!ok(builder_.scalar(std::string(key), ScalarStyle::double_quoted, ScalarType::string,
                                  start, mark(in_.p), {}, {}))) {
            return false;
          }
        }
        skip_space();
        if (!at(':')) return false;
        ++in_.p;
        skip_space();
        if (member != nullptr ? !value(*member) : !skip_value()) return false;
        skip_space();
        if (at(',')) {
          ++in_.p;
          skip_space();
          continue;
        }
        if (at('}')) break;
        return false;
      }
    }
    if (!ok(builder_.end_collection(mark(in_.p)))) return false;
    ++in_.p;
    return true;
  }

  // The shape of the value under `key` in an object of shape `shape`; null: not kept.
  static const ScanShape* member_shape(const ScanShape& shape, std::string_view key) {
    switch (shape.kind) {
      case ScanShape::Kind::whole:
        return &whole_shape;
      case ScanShape::Kind::map:
        // Null when the map has no values shape, in which case every member is skipped.
        return shape.values;
      case ScanShape::Kind::record:
        break;
    }
    // The first entry with the key decides. The search keeps no record of keys already met, so a
    // repeated key is kept each time.
    for (const ScanMember& member : shape.members) {
      if (member.key == key) return member.shape;
    }
    return nullptr;
  }

  // --- Skipped values --------------------------------------------------------------------------

  // Checks one value without keeping it, without recursion: `closers_` holds the bracket that
  // ends each collection open inside it.
  bool skip_value() {
    // Reaching this size again means the skipped value is complete. A failure leaves brackets
    // behind, which is harmless because it ends the whole scan.
    const std::size_t base = closers_.size();
    for (;;) {
      // At the start of a value.
      if (in_.p == in_.end) return false;
      const char c = *in_.p;
      if (c == '{' || c == '[') {
        // Counts the collections open in the builder, those open in the skipped value and the one
        // starting here, so skipping does not let deeper nesting through.
        if (builder_.depth() + (closers_.size() - base) + 1 > limits_.max_depth) return false;
        closers_.push_back(c == '{' ? '}' : ']');
        ++in_.p;
        skip_space();
        // An empty collection closes at once; otherwise the next value starts, after its key in an
        // object.
        if (!at(closers_.back())) {
          if (c == '{' && !skip_key()) return false;
          continue;
        }
        ++in_.p;
        closers_.pop_back();
      } else if (c == '"') {
        std::string_view raw;
        bool escaped = false;
        if (!in_.scan_string(raw, escaped)) return false;
      } else if (c == 't' || c == 'f' || c == 'n') {
        if (!in_.scan_literal(c == 't' ? "true" : c == 'f' ? "false" : "null")) return false;
      } else {
        std::string_view token;
        bool integer = false;
        if (!in_.scan_number(token, integer)) return false;
      }
      // After a value: close what it ends, until the next value starts.
      for (;;) {
        // Tested before looking for a comma, since one that follows the skipped value belongs to
        // the enclosing object. For {"a":[1]}, the 1 is followed by two pops, of ] and then },
        // before this returns.
        if (closers_.size() == base) return true;
        skip_space();
        if (at(',')) {
          ++in_.p;
          skip_space();
          if (closers_.back() == '}' && !skip_key()) return false;
          break;
        }
        if (!at(closers_.back())) return false;
        ++in_.p;
        closers_.pop_back();
      }
    }
  }

  // An object key and its colon, up to the value.
  bool skip_key() {
    if (!at('"')) return false;
    std::string_view raw;
    bool escaped = false;
    if (!in_.scan_string(raw, escaped)) return false;
    skip_space();
    if (!at(':')) return false;
    ++in_.p;
    skip_space();
    return true;
  }

  JsonCursor in_;
  const char* line_start_ = nullptr;
  std::uint32_t line_ = 1;
  const char* column_at_ = nullptr;  // where column_ was counted up to
  std::uint32_t column_ = 1;
  // Has to stay declared before builder_, which is constructed from it: members are initialised in
  // declaration order.
  Limits limits_;
  TreeBuilder builder_;
  std::vector<char> closers_;
};

}  // namespace

// A Scanner serves one text, as run takes the tree out of its builder. Kept strings are handed
// over as copies, not as views of the text.
std::optional<Document> scan_document(std::string_view text, const ScanShape& shape) {
  Scanner scanner(text);
  return scanner.run(shape);
}

}  // namespace vesk::runtime::dbt::manifest
