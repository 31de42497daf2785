/*
 * Pins down two encoders that treat the same bytes differently. percent_encode turns a space into
 * %20 and * into %2A but keeps ~, while form_urlencode writes +, keeps * and turns ~ into %7E.
 */
#include "platform/http/url_encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk::platform::http {
namespace {

TEST(UrlEncoding, PercentEncodesAllButUnreservedCharacters) {
  struct Row {
    const char* name;
    std::string text;
    std::string encoded;
  };
  // Encoding works on bytes, so é becomes the two escapes %C3%A9. The explicit length 4 keeps the
  // NUL inside the text, where a plain literal would end.
  const Row rows[] = {
      {"unreserved", "AZaz09-._~", "AZaz09-._~"},
      {"reserved_and_space", "a b/c&d=e+f*g", "a%20b%2Fc%26d%3De%2Bf%2Ag"},
      {"utf8", "é/ü", "%C3%A9%2F%C3%BC"},
      {"percent_and_controls", std::string("%\n\0\x7f", 4), "%25%0A%00%7F"},
      {"empty", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(percent_encode(row.text), row.encoded);
  }
}

TEST(UrlEncoding, FormBodyKeepsFieldOrder) {
  EXPECT_EQ(form_urlencode({{"grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer"},
                            {"assertion", "eyJ.a-b_c"}}),
            "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=eyJ.a-b_c");
  EXPECT_EQ(form_urlencode({{"client_id", "1.apps"},
                            {"client_secret", "a b+c&d=e~*"},
                            {"refresh_token", "1//0é"},
                            {"grant_type", "refresh_token"}}),
            "client_id=1.apps&client_secret=a+b%2Bc%26d%3De%7E*&refresh_token=1%2F%2F0%C3%A9"
            "&grant_type=refresh_token");
  // An empty name or value still leaves its = sign in place.
  EXPECT_EQ(form_urlencode({{"empty", ""}, {"", "x"}}), "empty=&=x");
  EXPECT_EQ(form_urlencode({}), "");
}

}  // namespace
}  // namespace vesk::platform::http
