#include "platform/yaml/block_reader.h"

#include <cstddef>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "platform/yaml/scalar.h"
#include "platform/yaml/tree_builder.h"

namespace vesk::platform::yaml {
namespace {

struct Line {
  std::size_t indent;
  std::string_view content;  // after the indentation; never empty
};

bool is_item(const Line& line) { return line.content == "-" || line.content.starts_with("- "); }

bool is_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.' || c == '/';
}

// "key: rest" or "key:" with a plain key of letters, digits and "_-./" (not starting with one of
// "-./"): the key and what follows the colon and its space.
std::optional<std::pair<std::string_view, std::string_view>> split_key(std::string_view content) {
  std::size_t end = 0;
  while (end < content.size() && is_key_char(content[end])) ++end;
  if (end == 0 || content[0] == '-' || content[0] == '.' || content[0] == '/') return std::nullopt;
  if (end == content.size() || content[end] != ':') return std::nullopt;
  if (end + 1 == content.size()) return std::pair{content.substr(0, end), std::string_view()};
  if (content[end + 1] != ' ' || end + 2 == content.size() || content[end + 2] == ' ') {
    return std::nullopt;
  }
  return std::pair{content.substr(0, end), content.substr(end + 2)};
}

// A plain scalar that libyaml reads as exactly this text in block context: no indicator first
// (a '-' only before a character that is not a space), no ": " or " #" inside, no ':' or space
// last.
bool is_safe_plain(std::string_view text) {
  if (text.empty()) return false;
  constexpr std::string_view indicators = "-?:,[]{}#&*!|>'\"%@`";
  if (indicators.find(text.front()) != std::string_view::npos &&
      !(text.front() == '-' && text.size() > 1 && text[1] != ' ')) {
    return false;
  }
  if (text.back() == ':' || text.back() == ' ') return false;
  return text.find(": ") == std::string_view::npos && text.find(" #") == std::string_view::npos;
}

// resolve_plain's answer, without asking it for the many keys and words that start with a letter
// that no null, boolean or number of the core schema starts with.
ScalarType plain_type(std::string_view text) {
  const char first = text.front();
  const bool letter = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
  if (letter && std::string_view("nNtTfF").find(first) == std::string_view::npos) {
    return ScalarType::string;
  }
  return resolve_plain(text);
}

class BlockReader {
 public:
  explicit BlockReader(std::vector<Line> lines) : lines_(std::move(lines)), builder_({}, false) {
    // A line holds a key and its value at most, or an item and the mapping it starts with its
    // key and value: four nodes at most, two as a rule.
    builder_.reserve(2 * lines_.size() + 1);
  }

  std::optional<Document> read() {
    if (lines_.empty() || lines_.front().indent != 0) return std::nullopt;
    if (!node(0) || at_ != lines_.size() || !builder_.complete()) return std::nullopt;
    return builder_.take();
  }

 private:
  bool ok(std::expected<void, Error> step) const { return step.has_value(); }

  bool scalar(std::string text, ScalarStyle style) {
    const ScalarType type = style == ScalarStyle::plain ? plain_type(text) : ScalarType::string;
    return ok(builder_.scalar(std::move(text), style, type, {}, {}, {}, {}));
  }

  // The block collection whose first line is the current one, at `indent`.
  bool node(std::size_t indent) {
    return is_item(lines_[at_]) ? sequence(indent) : mapping(indent);
  }

  // After a collection at `indent`, the next line belongs to an enclosing one: any deeper line
  // would be text libyaml reads otherwise (or refuses).
  bool closed(std::size_t indent) const {
    return at_ == lines_.size() || lines_[at_].indent < indent;
  }

  bool mapping(std::size_t indent) {
    if (!ok(builder_.begin_collection(NodeKind::mapping, {}, {}, {}))) return false;
    while (at_ < lines_.size() && lines_[at_].indent == indent) {
      const auto entry = split_key(lines_[at_].content);
      if (!entry || !scalar(std::string(entry->first), ScalarStyle::plain)) return false;
      if (!entry->second.empty()) {
        if (!value(entry->second, indent)) return false;
        continue;
      }
      ++at_;
      if (at_ == lines_.size()) return false;  // an empty value
      if (lines_[at_].indent > indent) {
        if (!node(lines_[at_].indent)) return false;
      } else if (lines_[at_].indent == indent && is_item(lines_[at_])) {
        if (!sequence(indent)) return false;
      } else {
        return false;  // an empty value
      }
    }
    return closed(indent) && ok(builder_.end_collection({}));
  }

  bool sequence(std::size_t indent) {
    if (!ok(builder_.begin_collection(NodeKind::sequence, {}, {}, {}))) return false;
    while (at_ < lines_.size() && lines_[at_].indent == indent && is_item(lines_[at_])) {
      Line& line = lines_[at_];
      if (line.content.size() < 3 || line.content[2] == ' ') return false;  // an empty item
      const std::string_view rest = line.content.substr(2);
      if (rest == "-" || rest.starts_with("- ")) return false;  // a sequence in a sequence
      if (split_key(rest)) {
        // "- key: ..." starts a mapping two columns in; its further keys stand in that column.
        line = Line{indent + 2, rest};
        if (!mapping(indent + 2)) return false;
      } else if (!value(rest, indent)) {
        return false;
      }
    }
    // A sequence under a key may share the key's column: what follows is the mapping's again.
    return (closed(indent) || (lines_[at_].indent == indent && !is_item(lines_[at_]))) &&
           ok(builder_.end_collection({}));
  }

  // The value written after "key: " or "- " on the current line of a collection at `indent`;
  // moves past its last line.
  bool value(std::string_view text, std::size_t indent) {
    ++at_;
    if (text == "[]" || text == "{}") {
      const NodeKind kind = text == "[]" ? NodeKind::sequence : NodeKind::mapping;
      return ok(builder_.begin_collection(kind, {}, {}, {})) && ok(builder_.end_collection({}));
    }
    if (text == "|" || text == "|-") return literal(text == "|", indent);
    if (text.front() == '\'') return single_quoted(text);
    if (text.front() == '"') return double_quoted(text);
    return is_safe_plain(text) && scalar(std::string(text), ScalarStyle::plain);
  }

  bool single_quoted(std::string_view text) {
    std::string out;
    for (std::size_t i = 1; i < text.size(); ++i) {
      if (text[i] != '\'') {
        out += text[i];
      } else if (i + 1 < text.size() && text[i + 1] == '\'') {
        out += '\'';
        ++i;
      } else {
        return i + 1 == text.size() && scalar(std::move(out), ScalarStyle::single_quoted);
      }
    }
    return false;  // not closed on its line
  }

  bool double_quoted(std::string_view text) {
    std::string out;
    for (std::size_t i = 1; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '"')
        return i + 1 == text.size() && scalar(std::move(out), ScalarStyle::double_quoted);
      if (c != '\\') {
        out += c;
        continue;
      }
      if (++i == text.size()) return false;
      switch (text[i]) {
        case '\\':
        case '"':
          out += text[i];
          break;
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case 'r':
          out += '\r';
          break;
        case '0':
          out += '\0';
          break;
        default:
          return false;  // an escape left to libyaml
      }
    }
    return false;  // not closed on its line
  }

  // The lines of a literal block under a collection at `indent`: all deeper than it, the first
  // setting the block's indentation, none blank.
  bool literal(bool keep_last_break, std::size_t indent) {
    if (at_ == lines_.size() || lines_[at_].indent <= indent) return false;
    const std::size_t block = lines_[at_].indent;
    std::string out;
    for (; at_ < lines_.size() && lines_[at_].indent >= block; ++at_) {
      if (!out.empty()) out += '\n';
      out.append(lines_[at_].indent - block, ' ');
      out += lines_[at_].content;
    }
    if (keep_last_break) out += '\n';
    return closed(block) && (at_ == lines_.size() || lines_[at_].indent <= indent) &&
           scalar(std::move(out), ScalarStyle::literal);
  }

  std::vector<Line> lines_;
  std::size_t at_ = 0;
  TreeBuilder builder_;
};

// The lines of `text`: printable ASCII only, every line ended by '\n', none blank, no comment
// and no document marker.
std::optional<std::vector<Line>> split_lines(std::string_view text) {
  if (text.empty() || text.back() != '\n') return std::nullopt;
  std::vector<Line> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    std::size_t indent = 0;
    while (start + indent < end && text[start + indent] == ' ') ++indent;
    const std::string_view content = text.substr(start + indent, end - start - indent);
    if (content.empty() || content.front() == '#') return std::nullopt;
    for (const char c : content) {
      if (c < ' ' || c > '~') return std::nullopt;
    }
    if (indent == 0 && (content.starts_with("---") || content.starts_with("..."))) {
      return std::nullopt;
    }
    lines.push_back(Line{indent, content});
    start = end + 1;
  }
  return lines;
}

}  // namespace

std::optional<Document> read_block_document(std::string_view text) {
  auto lines = split_lines(text);
  if (!lines) return std::nullopt;
  return BlockReader(std::move(*lines)).read();
}

}  // namespace vesk::platform::yaml
