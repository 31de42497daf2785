/*
 * Classifies the text of an unquoted scalar, turns it into a number, and describes found values
 * for error messages. The private predicates define the accepted spellings, and resolve_plain
 * tries them in a fixed order to choose a type. integer_value and float_value rely on that choice:
 * they convert text that already matched the grammar and do not report malformed input. The
 * describe functions build on these conversions, so a number is shown by its value where one can
 * be held. plain_is_ambiguous works in the other direction, combining resolve_plain with wider
 * checks for text about to be written unquoted.
 */
#include "platform/yaml/scalar.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/text/ascii_case.h"
#include "platform/text/double_range.h"

namespace vesk::platform::yaml {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_octal(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Needs a character that is_hex accepts; whatever is neither a digit nor a to f is computed as an
// uppercase letter.
int hex_digit(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Empty text fails, which keeps a bare "0x", "0o", "+" or "-" from counting as an integer.
bool all_of(std::string_view text, bool (*pred)(char)) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!pred(c)) return false;
  }
  return true;
}

bool is_null_text(std::string_view t) {
  return t.empty() || t == "~" || t == "null" || t == "Null" || t == "NULL";
}
bool is_bool_text(std::string_view t) {
  return t == "true" || t == "True" || t == "TRUE" || t == "false" || t == "False" || t == "FALSE";
}
bool is_inf_word(std::string_view t) { return t == "inf" || t == "Inf" || t == "INF"; }
bool is_nan_word(std::string_view t) { return t == "nan" || t == "NaN" || t == "NAN"; }

std::string_view strip_sign(std::string_view t) {
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.remove_prefix(1);
  return t;
}

// The prefixes are tested on the unstripped text, so a sign is possible only in decimal: "-0x1F"
// reaches the last line and fails at the x. Leading zeros stay decimal, so "017" is seventeen.
bool is_int_text(std::string_view t) {
  if (t.starts_with("0o")) return all_of(t.substr(2), is_octal);
  if (t.starts_with("0x")) return all_of(t.substr(2), is_hex);
  return all_of(strip_sign(t), is_digit);
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?, [-+]?\.(inf|Inf|INF), \.(nan|NaN|NAN)
bool is_float_text(std::string_view t) {
  // Tested before the sign is removed, so ".nan" is a float while "-.nan" is not; infinity is
  // tested after and may carry a sign.
  if (t.size() > 1 && t[0] == '.' && is_nan_word(t.substr(1))) return true;
  std::string_view u = strip_sign(t);
  if (u.size() > 1 && u[0] == '.' && is_inf_word(u.substr(1))) return true;
  std::size_t i = 0;
  std::size_t int_digits = 0;
  while (i < u.size() && is_digit(u[i])) ++i, ++int_digits;
  std::size_t frac_digits = 0;
  if (i < u.size() && u[i] == '.') {
    ++i;
    while (i < u.size() && is_digit(u[i])) ++i, ++frac_digits;
    // Digits may be absent on one side of the point but not on both: "1." and ".5" pass, "." does
    // not.
    if (int_digits == 0 && frac_digits == 0) return false;
  } else if (int_digits == 0) {
    return false;
  }
  if (i < u.size() && (u[i] == 'e' || u[i] == 'E')) {
    ++i;
    if (i < u.size() && (u[i] == '-' || u[i] == '+')) ++i;
    std::size_t exp_digits = 0;
    while (i < u.size() && is_digit(u[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  // Leftover characters reject the text: "1.5.2" stops at the second point.
  return i == u.size();
}

// Shortest round-trip digits, written out without an exponent, with ".0" when integral.
std::string positional(double value) {
  // Needs a finite value, since the code below looks for an exponent; describe_float handles NaN
  // and infinities first. The shortest scientific form of a double fits easily in 64 characters.
  std::array<char, 64> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                 std::chars_format::scientific);
  std::string_view sci(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
  std::string out;
  if (sci.starts_with('-')) {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  // std::from_chars does not accept a leading plus, which std::to_chars writes for exponents of
  // zero and above.
  if (exp_text.starts_with('+')) exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  // The exponent places the point among the digits: 1.5e+01 has two integer places and gives
  // "15.0", 1.2345e+02 gives "123.45", and 1.5e-03 gets two zeros after "0." and gives "0.0015".
  if (exponent >= 0) {
    const auto int_len = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= int_len) {
      out += digits;
      out.append(int_len - digits.size(), '0');
      out += ".0";
    } else {
      out += digits.substr(0, int_len);
      out += '.';
      out += digits.substr(int_len);
    }
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  }
  return out;
}

}  // namespace

ScalarType resolve_plain(std::string_view text) {
  if (is_null_text(text)) return ScalarType::null;
  if (is_bool_text(text)) return ScalarType::boolean;
  // Must come before the float test, which also matches plain digits such as "12".
  if (is_int_text(text)) return ScalarType::integer;
  if (is_float_text(text)) return ScalarType::floating;
  return ScalarType::string;
}

std::optional<std::uint64_t> IntegerValue::as_u64() const {
  // Negative zero is accepted as 0; other negative values have no unsigned form.
  if (overflow || (negative && magnitude != 0)) return std::nullopt;
  return magnitude;
}

std::optional<std::int64_t> IntegerValue::as_i64() const {
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (overflow) return std::nullopt;
  if (!negative) {
    if (magnitude > max) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
  }
  // The negative side reaches one further than the positive. That last magnitude, 2^63, does not
  // fit in int64_t, so it is answered directly instead of being cast and negated.
  if (magnitude > max + 1) return std::nullopt;
  if (magnitude == max + 1) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(magnitude);
}

IntegerValue integer_value(std::string_view text) {
  IntegerValue value;
  unsigned base = 10;
  if (text.starts_with("0o")) {
    base = 8;
    text.remove_prefix(2);
  } else if (text.starts_with("0x")) {
    base = 16;
    text.remove_prefix(2);
  } else {
    value.negative = text.starts_with('-');
    text = strip_sign(text);
  }
  for (char c : text) {
    const auto digit = static_cast<std::uint64_t>(base == 16 ? hex_digit(c) : c - '0');
    // Checks before multiplying, so the arithmetic never wraps. With 1844674407370955161 read so
    // far in base 10, a next digit 5 gives exactly the 64-bit maximum, while 6 lowers the limit to
    // 1844674407370955160 and sets overflow. The magnitude then holds only the leading digits, so
    // overflow must be checked before using it.
    if (value.magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / base) {
      value.overflow = true;
      break;
    }
    value.magnitude = value.magnitude * base + digit;
  }
  return value;
}

double float_value(std::string_view text) {
  const bool negative = text.starts_with('-');
  // std::from_chars takes no leading plus, so both signs are removed here and a minus is applied
  // to the result, which also keeps the sign of "-0.0".
  std::string_view u = strip_sign(text);
  if (u.size() > 1 && u[0] == '.' && is_inf_word(u.substr(1))) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (u.size() > 1 && u[0] == '.' && is_nan_word(u.substr(1))) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  double value = 0;
  auto result = std::from_chars(u.data(), u.data() + u.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone out of range: beyond it means infinity, below it 0.
    value = text::below_double_range(u) ? 0.0 : std::numeric_limits<double>::infinity();
  }
  return negative ? -value : value;
}

std::string describe_integer(std::string_view text) {
  const IntegerValue value = integer_value(text);
  // An overflowed magnitude is incomplete, so the text is shown as written. Otherwise the value is
  // normalized: "+5" becomes 5 and "-0" becomes 0.
  if (value.overflow) return fmt::format("integer `{}`", text);
  return fmt::format("integer `{}{}`", value.negative && value.magnitude != 0 ? "-" : "",
                     value.magnitude);
}

std::string describe_float(double value) {
  if (std::isnan(value)) return "floating point `NaN`";
  if (std::isinf(value)) return value < 0 ? "floating point `-inf`" : "floating point `inf`";
  return fmt::format("floating point `{}`", positional(value));
}

// Works byte by byte: quotes, backslashes and control characters are escaped, and other bytes,
// including those of multibyte UTF-8 characters, are copied unchanged.
std::string describe_string(std::string_view text) {
  std::string out = "string \"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else if (c == 0xc2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
          // C1 control characters, U+0080 to U+009F
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
          ++i;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string describe_boolean(std::string_view text) {
  const bool value = text == "true" || text == "True" || text == "TRUE";
  return fmt::format("boolean `{}`", value ? "true" : "false");
}

bool plain_is_ambiguous(std::string_view text) {
  if (text.empty() || resolve_plain(text) != ScalarType::string) return true;
  // YAML 1.1 words: booleans, null, and the value and merge indicators.
  static constexpr std::string_view words[] = {"~",  "null", "true", "false", "yes", "no",
                                               "on", "off",  "y",    "n",     "=",   "<<"};
  // The longest listed word has five letters, so longer text needs no lowercase copy. Folding case
  // catches "Yes" and "oN" alike.
  if (text.size() <= 5) {
    const std::string lower = platform::text::to_ascii_lower(text);
    for (std::string_view word : words) {
      if (lower == word) return true;
    }
  }
  // Anything that starts like a number: YAML 1.1 reads 1_000, 0b101, 017, 1:30, 1.5.2 and dates
  // such as 2024-01-31 or 2024-01-31T10:00:00Z as numbers or timestamps.
  std::string_view body = strip_sign(text);
  const bool numeric_start =
      !body.empty() && (is_digit(body[0]) || (body[0] == '.' && body.size() > 1 &&
                                              (is_digit(body[1]) || body[1] == '.')));
  if (numeric_start) {
    constexpr std::string_view numberish = "0123456789abcdefABCDEFxXoO_.:+-tTzZ \t";
    // One character outside the set clears the text of this test: "2024-01-31" is ambiguous,
    // "1.2.3-rc1" is not because of the r. The set is broad, so "12 abc" is also reported.
    if (text.find_first_not_of(numberish) == std::string_view::npos) return true;
  }
  // Catches case mixes such as ".iNf" and signed forms such as "-.nan", which resolve_plain calls
  // strings.
  if (body.size() == 4 && body[0] == '.') {
    const std::string lower = text::to_ascii_lower(body.substr(1));
    if (lower == "inf" || lower == "nan") return true;
  }
  return false;
}

}  // namespace vesk::platform::yaml
