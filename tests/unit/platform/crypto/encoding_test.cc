/*
 * Checks Base64, its URL form and hex over one table of byte strings.
 */
#include "platform/crypto/encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk::platform::crypto {
namespace {

TEST(Encoding, Base64Base64urlAndHex) {
  struct Row {
    const char* name;
    std::string bytes;
    std::string base64;
    std::string base64url;
    std::string hex;
  };
  // Three bytes make four characters, so f needs two padding signs and fo one, which the URL form
  // drops. FB FF BF splits into 62, 63, 62, 63, the two values where the alphabets differ.
  const Row rows[] = {
      {"empty", "", "", "", ""},
      {"one_byte", "f", "Zg==", "Zg", "66"},
      {"two_bytes", "fo", "Zm8=", "Zm8", "666f"},
      {"three_bytes", "foo", "Zm9v", "Zm9v", "666f6f"},
      {"six_bytes", "foobar", "Zm9vYmFy", "Zm9vYmFy", "666f6f626172"},
      {"alphabet_ends", "\xfb\xff\xbf", "+/+/", "-_-_", "fbffbf"},
      {"high_and_zero_bytes", std::string("\0\x80\xfe", 3), "AID+", "AID-", "0080fe"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(base64_encode(row.bytes), row.base64);
    EXPECT_EQ(base64url_encode(row.bytes), row.base64url);
    EXPECT_EQ(hex_encode(row.bytes), row.hex);
  }
}

}  // namespace
}  // namespace vesk::platform::crypto
