/*
 * Checks the user name a token is issued for, the header and claims inside the token, and the
 * message that each unusable key file or user name gives. The tests call the two functions
 * directly and open no connection. One shared RSA test key is the good input. The openssl program,
 * run through a shell, computes the expected fingerprint independently of the code under test and
 * makes the key files of other kinds.
 */
#include "runtime/warehouse/snowflake/key_pair_token.h"

#include <gtest/gtest.h>

#include <string>

#include "support/net/https_stand_in.h"
#include "support/net/scratch.h"
#include "support/rsa_test_key.h"
#include "support/temp_dir.h"

namespace vesk::runtime::warehouse::snowflake {
namespace {

using test_support::rsa_test_key;
using test_support::net::decode_base64;
using test_support::net::run_command;

// Both parts are upper-cased, but only the account is cut: "Loader.Bot" keeps its dot, while
// "xy12345.eu-central-1" loses everything from its first one. Upper-casing goes beyond ASCII and
// can lengthen a name, as 'ß' becomes "SS". Empty input is not refused and leaves just the joining
// dot.
TEST(SnowflakeToken, QualifiedUserName) {
  struct Row {
    const char* account;
    const char* user;
    const char* name;
  };
  const Row rows[] = {
      // A locator's region and cloud are not part of the account's name.
      {"xy12345.eu-central-1", "etl_user", "XY12345.ETL_USER"},
      {"xy12345.us-east-2.aws", "etl_user", "XY12345.ETL_USER"},
      {"myorg-acct", "Loader.Bot", "MYORG-ACCT.LOADER.BOT"},
      // A global account's name ends at its first '-'.
      {"xy12345-abcd.global", "etl_user", "XY12345.ETL_USER"},
      {"straße.a", "straße", "STRASSE.STRASSE"},
      {"", "", "."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(qualified_user_name(row.account, row.user), row.name);
  }
}

TEST(SnowflakeToken, ClaimsNameTheKeyByItsFingerprint) {
  // The fingerprint as the openssl program computes it from the key file.
  const auto fingerprint =
      run_command({"sh", "-c",
                   "openssl pkey -in '" + rsa_test_key().private_pem.string() +
                       "' -pubout -outform DER | openssl dgst -sha256 -binary | base64"});
  ASSERT_EQ(fingerprint.exit_code, 0);
  // base64 ends its output with a line break, which the claim does not hold.
  const std::string expected_fingerprint =
      fingerprint.output.substr(0, fingerprint.output.find('\n'));
  // A SHA-256 digest has 32 bytes, which base64 writes as 44 characters, the last one a '=' of
  // padding.
  ASSERT_EQ(expected_fingerprint.size(), 44u);

  auto token = key_pair_token("xy12345.eu-central-1", "etl_user",
                              rsa_test_key().private_pem.string(), 1'714'557'600);
  ASSERT_TRUE(token) << token.error().to_string();
  const std::size_t first = token->find('.');
  const std::size_t second = token->rfind('.');
  // Equal positions mean one dot or none, so there would be no claims part to cut out below.
  ASSERT_NE(first, second);
  EXPECT_EQ(decode_base64(token->substr(0, first)), R"({"alg":"RS256","typ":"JWT"})");
  // The claims are compared as text, so their order and spacing count too. The time passed in
  // becomes "iat", and "exp" is 60 seconds later: 1714557600 + 60 = 1714557660.
  EXPECT_EQ(decode_base64(token->substr(first + 1, second - first - 1)),
            R"({"iss":"XY12345.ETL_USER.SHA256:)" + expected_fingerprint +
                R"(","sub":"XY12345.ETL_USER","iat":1714557600,"exp":1714557660})");
}

TEST(SnowflakeToken, KeyFailures) {
  test_support::TempDir dir;
  const std::string key = rsa_test_key().private_pem.string();
  // Runs an openssl command with its output sent to a file in the temporary directory, and returns
  // that file's path.
  const auto convert = [&](const std::string& name, const std::string& command) {
    const std::string path = (dir.path() / name).string();
    EXPECT_EQ(run_command({"sh", "-c", command + " -out '" + path + "'"}).exit_code, 0) << name;
    return path;
  };
  // The same key in PKCS#1 form: still valid RSA, but not in the PKCS#8 wrapping that the parser
  // requires.
  const std::string pkcs1 = convert("pkcs1.pem", "openssl rsa -in '" + key + "' -traditional");
  const std::string encrypted = convert(
      "encrypted.pem", "openssl pkcs8 -topk8 -in '" + key + "' -v2 aes-256-cbc -passout pass:pw");
  const std::string ec =
      convert("ec.pem", "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256");
  // Cut after 200 characters, the text still opens like a key but has lost its end.
  const std::string damaged = dir.write("damaged.pem", rsa_test_key().pem.substr(0, 200)).string();
  // Neither byte can occur in UTF-8, so this file fails as text before any key parsing.
  const std::string not_text = dir.write("binary.pem", "\xff\xfe").string();
  struct Row {
    const char* name;
    std::string path;
    const char* user;
    std::string error;  // a prefix where a library's description follows
  };
  const Row rows[] = {
      {"missing", (dir.path() / "missing.p8").string(), "u",
       "authentication failed: cannot read private key file: No such file or directory (os "
       "error 2)"},
      {"directory", dir.path().string(), "u",
       "authentication failed: cannot read private key file: Is a directory (os error 21)"},
      {"not_text", not_text, "u",
       "authentication failed: cannot read private key file: file is not valid UTF-8"},
      {"pkcs1", pkcs1, "u", "authentication failed: cannot parse PKCS#8 private key: "},
      {"encrypted", encrypted, "u",
       "authentication failed: cannot parse PKCS#8 private key: the private key is encrypted "
       "(only unencrypted keys are supported)"},
      {"not_rsa", ec, "u",
       "authentication failed: cannot parse PKCS#8 private key: the private key is not an RSA "
       "key"},
      {"damaged", damaged, "u", "authentication failed: cannot parse PKCS#8 private key: "},
      {"user_not_utf8", key, "\xff", "authentication failed: JWT encoding failed: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto token = key_pair_token("acct", row.user, row.path, 1);
    ASSERT_FALSE(token);
    const std::string error = token.error().to_string();
    // An expected text ending in ": " is only a prefix, and the error must go on after it. The
    // "pkcs1" row is matched this way, while "encrypted" ends in ")" and must match in full.
    if (row.error.ends_with(": ")) {
      EXPECT_TRUE(error.starts_with(row.error) && error.size() > row.error.size()) << error;
    } else {
      EXPECT_EQ(error, row.error);
    }
    // An error must not carry the key file's PEM header or footer along with it.
    EXPECT_EQ(error.find("PRIVATE KEY-----"), std::string::npos);
  }
}

}  // namespace
}  // namespace vesk::runtime::warehouse::snowflake
