#include "runtime/kind/origin/dbt/manifest/manifest_scan.h"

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

#include "platform/yaml/tree_builder.h"

namespace vesk::runtime::kind::origin::dbt::manifest {
namespace {

using platform::yaml::Document;
using platform::yaml::Limits;
using platform::yaml::Mark;
using platform::yaml::NodeKind;
using platform::yaml::ScalarStyle;
using platform::yaml::ScalarType;
using platform::yaml::TreeBuilder;

constexpr ScanShape WHOLE{};

// What a byte inside a string asks of the scan.
enum class ByteClass : std::uint8_t { plain, quote, backslash, control, multibyte };

constexpr std::array<ByteClass, 256> byte_classes() {
  std::array<ByteClass, 256> classes{};
  for (int b = 0; b < 0x20; ++b) classes[b] = ByteClass::control;
  for (int b = 0x80; b < 0x100; ++b) classes[b] = ByteClass::multibyte;
  classes['"'] = ByteClass::quote;
  classes['\\'] = ByteClass::backslash;
  return classes;
}
constexpr std::array<ByteClass, 256> BYTE_CLASSES = byte_classes();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The text of a string token whose escapes the scan has checked already.
std::string unescape(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\') {
      out += raw[i];
      continue;
    }
    const char e = raw[++i];
    switch (e) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        auto unit = [&](std::size_t at) {
          char32_t value = 0;
          for (std::size_t k = 0; k < 4; ++k) value = value * 16 + hex_value(raw[at + k]);
          return value;
        };
        char32_t c = unit(i + 1);
        i += 4;
        if (c >= 0xD800 && c <= 0xDBFF) {
          c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 3) - 0xDC00);
          i += 6;
        }
        append_utf8(out, c);
        break;
      }
      default:
        out += e;
        break;  // '"', '\\', '/'
    }
  }
  return out;
}

// Whether a number token reads as a finite double, as the JSON reader requires: a value too
// large for a double is refused there, one too small reads as zero.
bool finite_number(std::string_view token) {
  double value = 0;
  auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (error == std::errc()) return std::isfinite(value);
  if (error != std::errc::result_out_of_range) return false;
  // Out of range one way or the other: the decimal exponent of the first significant digit
  // tells which.
  std::size_t i = token[0] == '-' ? 1 : 0;
  const std::size_t integer_start = i;
  while (i < token.size() && is_digit(token[i])) ++i;
  const std::string_view integer_part = token.substr(integer_start, i - integer_start);
  std::string_view fraction_part;
  if (i < token.size() && token[i] == '.') {
    const std::size_t fraction_start = ++i;
    while (i < token.size() && is_digit(token[i])) ++i;
    fraction_part = token.substr(fraction_start, i - fraction_start);
  }
  long long exponent = 0;
  if (i < token.size()) {  // 'e' or 'E'
    bool negative = false;
    if (token[++i] == '+' || token[i] == '-') negative = token[i++] == '-';
    for (; i < token.size(); ++i) exponent = std::min(exponent * 10 + (token[i] - '0'), 1LL << 40);
    if (negative) exponent = -exponent;
  }
  long long magnitude = 0;
  if (const auto first = integer_part.find_first_not_of('0'); first != std::string_view::npos) {
    magnitude = static_cast<long long>(integer_part.size() - 1 - first) + exponent;
  } else if (const auto nonzero = fraction_part.find_first_not_of('0');
             nonzero != std::string_view::npos) {
    magnitude = -static_cast<long long>(nonzero + 1) + exponent;
  } else {
    return true;  // zero
  }
  return magnitude < 0;
}

class Scanner {
 public:
  explicit Scanner(std::string_view text)
      : p_(text.data()), end_(text.data() + text.size()), builder_(limits_, true) {
    if (text.starts_with("\xEF\xBB\xBF")) p_ += 3;
    line_start_ = p_;
    column_at_ = p_;
  }

  std::optional<Document> run(const ScanShape& shape) {
    skip_space();
    if (!value(shape)) return std::nullopt;
    skip_space();
    if (p_ != end_ || !builder_.complete()) return std::nullopt;
    return builder_.take();
  }

 private:
  // The position of `at`, counted as the JSON reader counts: lines from 1, characters (not
  // bytes) within the line from 1. Asked for in increasing order only, so the count goes on from
  // the previous answer.
  Mark mark(const char* at) {
    if (column_at_ < line_start_) {
      column_at_ = line_start_;
      column_ = 1;
    }
    std::uint32_t characters = 0;  // bytes that start a character: all but continuation bytes
    for (const char* byte = column_at_; byte < at; ++byte) {
      characters += (static_cast<unsigned char>(*byte) & 0xC0) != 0x80 ? 1 : 0;
    }
    column_ += characters;
    column_at_ = at;
    return Mark{line_, column_};
  }

  void skip_space() {
    while (p_ < end_) {
      const char c = *p_;
      if (c == ' ' || c == '\t' || c == '\r') {
        ++p_;
      } else if (c == '\n') {
        ++p_;
        ++line_;
        line_start_ = p_;
      } else {
        break;
      }
    }
  }

  bool at(char c) const { return p_ < end_ && *p_ == c; }

  bool ok(std::expected<void, platform::yaml::Error> step) const { return step.has_value(); }

  // A string token at the opening quote: checks it and moves past the closing quote. `raw` is the
  // text between the quotes, `escaped` whether it holds escapes.
  bool scan_string(std::string_view& raw, bool& escaped) {
    const char* start = ++p_;
    escaped = false;
    while (p_ < end_) {
      skip_plain_bytes();
      switch (BYTE_CLASSES[static_cast<unsigned char>(*p_)]) {
        case ByteClass::plain:
          ++p_;
          continue;
        case ByteClass::quote:
          raw = std::string_view(start, static_cast<std::size_t>(p_ - start));
          ++p_;
          return true;
        case ByteClass::control:
          return false;
        case ByteClass::backslash:
          escaped = true;
          if (!scan_escape()) return false;
          continue;
        case ByteClass::multibyte:
          if (!scan_multibyte()) return false;
          continue;
      }
    }
    return false;
  }

  // Passes over plain string bytes eight at a time: stops at the first word holding a quote, a
  // backslash, a control character or a byte of a multibyte character.
  void skip_plain_bytes() {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    const auto has_zero_byte = [](std::uint64_t w) { return (w - ones) & ~w & highs; };
    while (end_ - p_ >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, p_, sizeof word);
      const std::uint64_t attention = has_zero_byte(word ^ (ones * '"')) |
                                      has_zero_byte(word ^ (ones * '\\')) |
                                      ((word - ones * 0x20) & ~word & highs) | (word & highs);
      if (attention != 0) return;
      p_ += 8;
    }
  }

  bool scan_escape() {
    if (end_ - p_ < 2) return false;
    const char e = p_[1];
    if (e != 'u') {
      p_ += 2;
      return e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' ||
             e == 't';
    }
    const int first = code_unit(p_);
    if (first < 0 || (first >= 0xDC00 && first <= 0xDFFF)) return false;
    p_ += 6;
    if (first < 0xD800 || first > 0xDBFF) return true;
    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
    const int second = code_unit(p_);
    if (second < 0xDC00 || second > 0xDFFF) return false;
    p_ += 6;
    return true;
  }

  // The value of "\uXXXX" at `at`, or -1.
  int code_unit(const char* at) const {
    if (end_ - at < 6) return -1;
    int value = 0;
    for (int k = 2; k < 6; ++k) {
      const int digit = hex_value(at[k]);
      if (digit < 0) return -1;
      value = value * 16 + digit;
    }
    return value;
  }

  // One well-formed UTF-8 sequence of two to four bytes: no overlong form, no surrogate, nothing
  // above U+10FFFF.
  bool scan_multibyte() {
    const auto lead = static_cast<unsigned char>(*p_);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead == 0xE0) {
      length = 3;
      low = 0xA0;
    } else if (lead == 0xED) {
      length = 3;
      high = 0x9F;
    } else if (lead >= 0xE1 && lead <= 0xEF) {
      length = 3;
    } else if (lead == 0xF0) {
      length = 4;
      low = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
      length = 4;
    } else if (lead == 0xF4) {
      length = 4;
      high = 0x8F;
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end_ - p_) < length) return false;
    const auto second = static_cast<unsigned char>(p_[1]);
    if (second < low || second > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if ((static_cast<unsigned char>(p_[k]) & 0xC0) != 0x80) return false;
    }
    p_ += length;
    return true;
  }

  // A number token: checks its form and moves past it. `integer` tells whether it has neither a
  // fraction nor an exponent.
  bool scan_number(std::string_view& token, bool& integer) {
    const char* start = p_;
    if (at('-')) ++p_;
    if (at('0')) {
      ++p_;
    } else if (p_ < end_ && *p_ >= '1' && *p_ <= '9') {
      while (p_ < end_ && is_digit(*p_)) ++p_;
    } else {
      return false;
    }
    integer = true;
    if (at('.')) {
      integer = false;
      ++p_;
      if (p_ == end_ || !is_digit(*p_)) return false;
      while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    if (at('e') || at('E')) {
      integer = false;
      ++p_;
      if (at('+') || at('-')) ++p_;
      if (p_ == end_ || !is_digit(*p_)) return false;
      while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    token = std::string_view(start, static_cast<std::size_t>(p_ - start));
    // An integer of up to 19 digits always fits in 64 bits; longer ones may become doubles.
    return (integer && token.size() <= 19) || finite_number(token);
  }

  bool scan_literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::string_view(p_, word.size()) != word) {
      return false;
    }
    p_ += word.size();
    return true;
  }

  // --- Kept values -----------------------------------------------------------------------------

  bool value(const ScanShape& shape) {
    if (p_ == end_) return false;
    const Mark start = mark(p_);
    switch (*p_) {
      case '{':
        return object(shape);
      case '[':
        return array();
      case '"': {
        std::string_view raw;
        bool escaped = false;
        if (!scan_string(raw, escaped)) return false;
        return ok(builder_.scalar(escaped ? unescape(raw) : std::string(raw),
                                  ScalarStyle::double_quoted, ScalarType::string, start, mark(p_),
                                  {}, {}));
      }
      case 't':
        return scan_literal("true") && plain(start, "true", ScalarType::boolean);
      case 'f':
        return scan_literal("false") && plain(start, "false", ScalarType::boolean);
      case 'n':
        return scan_literal("null") && plain(start, "null", ScalarType::null);
      default:
        return number(start);
    }
  }

  bool plain(Mark start, std::string text, ScalarType type) {
    return ok(builder_.scalar(std::move(text), ScalarStyle::plain, type, start, mark(p_), {}, {}));
  }

  // A number as the JSON reader keeps it: an integer in 64 bits (signed when negative) as its
  // decimal value, anything else as the text written, a floating-point number.
  bool number(Mark start) {
    std::string_view token;
    bool integer = false;
    if (!scan_number(token, integer)) return false;
    if (integer) {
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
      if (!finite_number(token)) return false;
    }
    return plain(start, std::string(token), ScalarType::floating);
  }

  bool array() {
    if (!ok(builder_.begin_collection(NodeKind::sequence, mark(p_), {}, {}))) return false;
    ++p_;
    skip_space();
    if (!at(']')) {
      for (;;) {
        if (!value(WHOLE)) return false;
        skip_space();
        if (at(',')) {
          ++p_;
          skip_space();
          continue;
        }
        if (at(']')) break;
        return false;
      }
    }
    if (!ok(builder_.end_collection(mark(p_)))) return false;
    ++p_;
    return true;
  }

  bool object(const ScanShape& shape) {
    if (!ok(builder_.begin_collection(NodeKind::mapping, mark(p_), {}, {}))) return false;
    ++p_;
    skip_space();
    if (!at('}')) {
      for (;;) {
        if (!at('"')) return false;
        const char* key_start = p_;
        std::string_view raw;
        bool escaped = false;
        if (!scan_string(raw, escaped)) return false;
        std::string unescaped;
        if (escaped) unescaped = unescape(raw);
        const std::string_view key = escaped ? std::string_view(unescaped) : raw;
        const ScanShape* member = member_shape(shape, key);
        if (member != nullptr) {
          const Mark start = mark(key_start);
          if (!ok(builder_.scalar(std::string(key), ScalarStyle::double_quoted, ScalarType::string,
                                  start, mark(p_), {}, {}))) {
            return false;
          }
        }
        skip_space();
        if (!at(':')) return false;
        ++p_;
        skip_space();
        if (member != nullptr ? !value(*member) : !skip_value()) return false;
        skip_space();
        if (at(',')) {
          ++p_;
          skip_space();
          continue;
        }
        if (at('}')) break;
        return false;
      }
    }
    if (!ok(builder_.end_collection(mark(p_)))) return false;
    ++p_;
    return true;
  }

  // The shape of the value under `key` in an object of shape `shape`; null: not kept.
  static const ScanShape* member_shape(const ScanShape& shape, std::string_view key) {
    switch (shape.kind) {
      case ScanShape::Kind::whole:
        return &WHOLE;
      case ScanShape::Kind::map:
        return shape.values;
      case ScanShape::Kind::record:
        break;
    }
    for (const ScanMember& member : shape.members) {
      if (member.key == key) return member.shape;
    }
    return nullptr;
  }

  // --- Skipped values --------------------------------------------------------------------------

  // Checks one value without keeping it, without recursion: `closers_` holds the bracket that
  // ends each collection open inside it.
  bool skip_value() {
    const std::size_t base = closers_.size();
    for (;;) {
      // At the start of a value.
      if (p_ == end_) return false;
      const char c = *p_;
      if (c == '{' || c == '[') {
        if (builder_.depth() + (closers_.size() - base) + 1 > limits_.max_depth) return false;
        closers_.push_back(c == '{' ? '}' : ']');
        ++p_;
        skip_space();
        if (!at(closers_.back())) {
          if (c == '{' && !skip_key()) return false;
          continue;
        }
        ++p_;
        closers_.pop_back();
      } else if (c == '"') {
        std::string_view raw;
        bool escaped = false;
        if (!scan_string(raw, escaped)) return false;
      } else if (c == 't' || c == 'f' || c == 'n') {
        if (!scan_literal(c == 't' ? "true" : c == 'f' ? "false" : "null")) return false;
      } else {
        std::string_view token;
        bool integer = false;
        if (!scan_number(token, integer)) return false;
      }
      // After a value: close what it ends, until the next value starts.
      for (;;) {
        if (closers_.size() == base) return true;
        skip_space();
        if (at(',')) {
          ++p_;
          skip_space();
          if (closers_.back() == '}' && !skip_key()) return false;
          break;
        }
        if (!at(closers_.back())) return false;
        ++p_;
        closers_.pop_back();
      }
    }
  }

  // An object key and its colon, up to the value.
  bool skip_key() {
    if (!at('"')) return false;
    std::string_view raw;
    bool escaped = false;
    if (!scan_string(raw, escaped)) return false;
    skip_space();
    if (!at(':')) return false;
    ++p_;
    skip_space();
    return true;
  }

  const char* p_;
  const char* end_;
  const char* line_start_ = nullptr;
  std::uint32_t line_ = 1;
  const char* column_at_ = nullptr;  // where column_ was counted up to
  std::uint32_t column_ = 1;
  Limits limits_;
  TreeBuilder builder_;
  std::vector<char> closers_;
};

}  // namespace

std::optional<Document> scan_document(std::string_view text, const ScanShape& shape) {
  Scanner scanner(text);
  return scanner.run(shape);
}

}  // namespace vesk::runtime::kind::origin::dbt::manifest
