#pragma once

#include <string>
#include <string_view>

// The tokens of JSON text, checked as strictly as this area's reader (json_reader.h) checks them,
// for scans that pass over most of a text without building anything of it.
namespace vesk::platform::json {

// A position in JSON text that moves over one token at a time. Each scan starts at the first
// byte of its token; on success it leaves `p` just past the token, on failure somewhere inside.
struct JsonCursor {
  const char* p;
  const char* end;

  bool at(char c) const { return p < end && *p == c; }

  // A string at its opening quote: well-formed UTF-8, no control character, only the escapes
  // JSON has, surrogates only in pairs. `raw` is the text between the quotes, `escaped` whether
  // it holds escapes (unescape gives its text).
  bool scan_string(std::string_view& raw, bool& escaped);
  // A number of JSON's form that reads as a finite double. `integer` tells whether it has
  // neither a fraction nor an exponent.
  bool scan_number(std::string_view& token, bool& integer);
  // Exactly `word` ("true", "false", "null").
  bool scan_literal(std::string_view word);

 private:
  void skip_plain_bytes();
  bool scan_escape();
  int code_unit(const char* at) const;
  bool scan_multibyte();
};

// The text of a string token whose escapes scan_string has checked.
std::string unescape(std::string_view raw);

// Whether a number token reads as a finite double, as the JSON reader requires: a value too
// large for a double is refused there, one too small reads as zero.
bool finite_number(std::string_view token);

}  // namespace vesk::platform::json
