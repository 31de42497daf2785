#include "platform/json/json_cursor.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/text/double_range.h"
#include "platform/text/unicode.h"

namespace vesk::platform::json {
namespace {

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
constexpr std::array<ByteClass, 256> byte_class_table = byte_classes();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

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
        platform::text::append_utf8(out, c);
        break;
      }
      default:
        out += e;
        break;  // '"', '\\', '/'
    }
  }
  return out;
}

bool finite_number(std::string_view token) {
  double value = 0;
  auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (error == std::errc()) return std::isfinite(value);
  if (error != std::errc::result_out_of_range) return false;
  // Out of range one way or the other: the first significant digit tells which.
  return platform::text::below_double_range(token.substr(token.front() == '-' ? 1 : 0));
}

bool JsonCursor::scan_string(std::string_view& raw, bool& escaped) {
  const char* start = ++p;
  escaped = false;
  while (p < end) {
    skip_plain_bytes();
    if (p == end) break;
    switch (byte_class_table[static_cast<unsigned char>(*p)]) {
      case ByteClass::plain:
        ++p;
        continue;
      case ByteClass::quote:
        raw = std::string_view(start, static_cast<std::size_t>(p - start));
        ++p;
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
void JsonCursor::skip_plain_bytes() {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  const auto has_zero_byte = [](std::uint64_t w) { return (w - ones) & ~w & highs; };
  while (end - p >= 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, sizeof word);
    const std::uint64_t attention = has_zero_byte(word ^ (ones * '"')) |
                                    has_zero_byte(word ^ (ones * '\\')) |
                                    ((word - ones * 0x20) & ~word & highs) | (word & highs);
    if (attention != 0) return;
    p += 8;
  }
}

bool JsonCursor::scan_escape() {
  if (end - p < 2) return false;
  const char e = p[1];
  if (e != 'u') {
    p += 2;
    return e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' ||
           e == 't';
  }
  const int first = code_unit(p);
  if (first < 0 || (first >= 0xDC00 && first <= 0xDFFF)) return false;
  p += 6;
  if (first < 0xD800 || first > 0xDBFF) return true;
  if (end - p < 2 || p[0] != '\\' || p[1] != 'u') return false;
  const int second = code_unit(p);
  if (second < 0xDC00 || second > 0xDFFF) return false;
  p += 6;
  return true;
}

// The value of "\uXXXX" at `at`, or -1.
int JsonCursor::code_unit(const char* at) const {
  if (end - at < 6) return -1;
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
bool JsonCursor::scan_multibyte() {
  const platform::text::DecodedChar decoded =
      platform::text::decode_utf8(std::string_view(p, static_cast<std::size_t>(end - p)), 0);
  if (decoded.invalid) return false;
  p += decoded.length;
  return true;
}

// A number token: checks its form and moves past it. `integer` tells whether it has neither a
// fraction nor an exponent.
bool JsonCursor::scan_number(std::string_view& token, bool& integer) {
  const char* start = p;
  if (at('-')) ++p;
  if (at('0')) {
    ++p;
  } else if (p < end && *p >= '1' && *p <= '9') {
    while (p < end && is_digit(*p)) ++p;
  } else {
    return false;
  }
  integer = true;
  if (at('.')) {
    integer = false;
    ++p;
    if (p == end || !is_digit(*p)) return false;
    while (p < end && is_digit(*p)) ++p;
  }
  if (at('e') || at('E')) {
    integer = false;
    ++p;
    if (at('+') || at('-')) ++p;
    if (p == end || !is_digit(*p)) return false;
    while (p < end && is_digit(*p)) ++p;
  }
  token = std::string_view(start, static_cast<std::size_t>(p - start));
  // An integer of up to 19 digits always fits in 64 bits; longer ones may become doubles.
  return (integer && token.size() <= 19) || finite_number(token);
}

bool JsonCursor::scan_literal(std::string_view word) {
  if (static_cast<std::size_t>(end - p) < word.size() || std::string_view(p, word.size()) != word) {
    return false;
  }
  p += word.size();
  return true;
}

}  // namespace vesk::platform::json
