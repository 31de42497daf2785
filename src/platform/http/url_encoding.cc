/*
 * Escapes text byte by byte for URLs and form bodies, without decoding UTF-8, so a multibyte
 * character becomes one escape per byte. Both encoders share append_escaped but keep different
 * bytes: the form one keeps '*' and escapes '~'.
 */
#include "platform/http/url_encoding.h"

#include <cstdint>

namespace vesk::platform::http {
namespace {

bool is_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

void append_escaped(std::string& out, char c) {
  constexpr std::string_view digits = "0123456789ABCDEF";
  // Where char is signed, a byte such as 0xC3 would shift as a negative number; unsigned, it gives
  // digits 12 and 3, "%C3".
  const auto byte = static_cast<std::uint8_t>(c);
  out += '%';
  out += digits[byte >> 4];
  out += digits[byte & 15];
}

template <typename Keep>
std::string encode(std::string_view text, Keep keep) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (keep(c)) {
      out += c;
    } else {
      append_escaped(out, c);
    }
  }
  return out;
}

bool is_unreserved(char c) { return is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

void append_form_text(std::string& out, std::string_view text) {
  for (const char c : text) {
    if (is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      append_escaped(out, c);
    }
  }
}

}  // namespace

std::string percent_encode(std::string_view text) { return encode(text, is_unreserved); }

std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    // Even a field with empty name and value leaves '=' in the output, so this is true from the
    // second field on.
    if (!out.empty()) out += '&';
    append_form_text(out, name);
    out += '=';
    append_form_text(out, value);
  }
  return out;
}

}  // namespace vesk::platform::http
