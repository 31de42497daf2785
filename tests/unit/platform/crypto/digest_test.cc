/*
 * Checks SHA-256 and HMAC-SHA-256 against fixed answers, compared in hex so that a mismatch can be
 * read.
 */
#include "platform/crypto/digest.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/crypto/encoding.h"

namespace vesk::platform::crypto {
namespace {

TEST(Digest, Sha256KnownVectors) {
  EXPECT_EQ(hex_encode(sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex_encode(sha256("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // A million bytes fill exactly 15625 blocks of 64, so the padding takes a block of its own.
  EXPECT_EQ(hex_encode(sha256(std::string(1000000, 'a'))),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Digest, HmacSha256KnownVectors) {
  struct Row {
    const char* name;
    std::string key;
    std::string data;
    std::string hex;
  };
  // HMAC fits its key to the hash's 64-byte block: the four bytes of Jefe are filled up with
  // zeros, while 131 bytes are too many and are first hashed down to 32.
  const Row rows[] = {
      {"short_key", "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"key_longer_than_block", std::string(131, '\xaa'),
       "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"empty_key", "", "abc", "fd7adb152c05ef80dccf50a1fa4c05d5a3ec6da95575fc312ae7c5d091836351"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(hex_encode(hmac_sha256(row.key, row.data)), row.hex);
  }
}

}  // namespace
}  // namespace vesk::platform::crypto
