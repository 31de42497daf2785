#include "platform/json/json_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/text/line_column.h"

namespace vesk::platform::json {
namespace {

using yaml::Mark;
using yaml::NodeKind;
using yaml::ScalarStyle;
using yaml::ScalarType;

// nlohmann's events carry no position. They come in step with the tokens of the text, so a cursor
// that skips one token per event finds each value's position; the text up to an event has passed
// nlohmann's parser already, so the cursor only meets well-formed tokens.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;  // nlohmann skips a byte-order mark too
  }

  // Skips to the next token and past it; returns where it starts and where it ends.
  std::pair<Mark, Mark> token() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != ',' && c != ':') break;
      advance();
    }
    const Mark start = mark_;
    if (pos_ >= text_.size()) return {start, start};
    const char c = text_[pos_];
    if (c == '"') {
      advance();
      while (pos_ < text_.size() && text_[pos_] != '"') {
        if (text_[pos_] == '\\') advance();
        advance();
      }
      advance();
    } else if (c == '{' || c == '}' || c == '[' || c == ']') {
      advance();
    } else {
      while (pos_ < text_.size()) {
        const char d = text_[pos_];
        if (d == ',' || d == ':' || d == ']' || d == '}' || d == ' ' || d == '\t' || d == '\n' ||
            d == '\r') {
          break;
        }
        advance();
      }
    }
    return {start, mark_};
  }

 private:
  void advance() {
    if (pos_ >= text_.size()) return;
    const auto c = static_cast<unsigned char>(text_[pos_++]);
    if (c == '\n') {
      ++mark_.line;
      mark_.column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++mark_.column;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  Mark mark_{1, 1};
};

void erase_all(std::string& text, const std::string& part) {
  if (part.empty()) return;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part)) {
    text.erase(at, part.size());
  }
}

// nlohmann's message without its prefix, its position and the text it read: what it read may be
// part of a secret (a key file's string that never ends).
std::string clean_message(std::string message, const std::string& last_token) {
  if (message.starts_with("[json.exception.")) {
    const auto close = message.find("] ");
    if (close != std::string::npos) message.erase(0, close + 2);
  }
  if (message.starts_with("parse error")) {
    const auto colon = message.find(": ");
    if (colon != std::string::npos) message.erase(0, colon + 2);
  }
  erase_all(message, "; last read: '" + last_token + "'");
  erase_all(message, " parsing '" + last_token + "'");
  return message;
}

class SaxBuilder {
 public:
  SaxBuilder(std::string_view text, const yaml::Limits& limits)
      : text_(text), cursor_(text), builder_(limits, true) {}

  bool null() { return scalar("null", ScalarType::null, ScalarStyle::plain); }
  bool boolean(bool value) {
    return scalar(value ? "true" : "false", ScalarType::boolean, ScalarStyle::plain);
  }
  bool number_integer(std::int64_t value) {
    return scalar(fmt::format("{}", value), ScalarType::integer, ScalarStyle::plain);
  }
  bool number_unsigned(std::uint64_t value) {
    return scalar(fmt::format("{}", value), ScalarType::integer, ScalarStyle::plain);
  }
  bool number_float(double, const std::string& raw) {
    return scalar(raw, ScalarType::floating, ScalarStyle::plain);
  }
  bool string(std::string& value) {
    return scalar(std::move(value), ScalarType::string, ScalarStyle::double_quoted);
  }
  bool binary(nlohmann::json::binary_t&) { return false; }  // never produced for JSON text
  bool key(std::string& value) { return string(value); }
  bool start_object(std::size_t) { return begin(NodeKind::mapping); }
  bool start_array(std::size_t) { return begin(NodeKind::sequence); }
  bool end_object() { return end(); }
  bool end_array() { return end(); }

  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& exception) {
    // nlohmann's position is the count of bytes it read, the failing character's included.
    const text::LineColumn place = text::line_column_at(text_, position, 0);
    error_ = Error{Error::Syntax{clean_message(exception.what(), last_token), place.line,
                                 std::max<std::uint32_t>(place.column, 1)}};
    return false;
  }

  std::optional<Error> error() const { return error_; }
  bool complete() const { return builder_.complete(); }
  yaml::Document take() { return builder_.take(); }

 private:
  bool scalar(std::string text, ScalarType type, ScalarStyle style) {
    auto [start, end] = cursor_.token();
    return check(builder_.scalar(std::move(text), style, type, start, end, {}, {}));
  }
  bool begin(NodeKind kind) {
    return check(builder_.begin_collection(kind, cursor_.token().first, {}, {}));
  }
  bool end() { return check(builder_.end_collection(cursor_.token().first)); }

  bool check(std::expected<void, yaml::Error> step) {
    if (step) return true;
    error_ = Error{Error::Read{std::move(step.error())}};
    return false;
  }

  std::string_view text_;
  Cursor cursor_;
  yaml::TreeBuilder builder_;
  std::optional<Error> error_;
};

}  // namespace

std::expected<yaml::Document, Error> parse_document(std::string_view text,
                                                    const yaml::Limits& limits) {
  SaxBuilder sax(text, limits);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text, &sax);
  } catch (const nlohmann::json::exception& exception) {
    return std::unexpected(Error{Error::Syntax{clean_message(exception.what(), ""), 0, 0}});
  }
  if (auto error = sax.error()) return std::unexpected(std::move(*error));
  if (!ok || !sax.complete()) {
    return std::unexpected(Error{Error::Syntax{"unexpected end of input", 0, 0}});
  }
  return sax.take();
}

}  // namespace vesk::platform::json
