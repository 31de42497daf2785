/*
 * Checks loading RSA private keys from PEM text, exporting the public half and signing RS256
 * tokens. The fixture runs openssl once and leaves one RSA key in several encodings, plus an EC
 * key, in a directory that the tests share and only read. The public key is compared with
 * openssl's own output and the tokens are verified by a Python program, so both tools must be
 * installed.
 */
#include "platform/crypto/rsa_private_key.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/crypto/jwt.h"
#include "support/dir_entries.h"
#include "support/net/scratch.h"
#include "support/temp_dir.h"

namespace vesk::platform::crypto {
namespace {

using test_support::read_file;
using test_support::TempDir;
using test_support::net::run_command;

// Keys made once for the suite with the openssl program.
class RsaPrivateKeyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    const auto at = [](const char* name) { return (dir_->path() / name).string(); };
    // The order matters: the first command generates the RSA key, and the later ones that read
    // pkcs8.pem only re-encode it. The RSA files therefore all hold the same key.
    const std::vector<std::vector<std::string>> commands = {
        {"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
         at("pkcs8.pem")},
        {"openssl", "pkey", "-in", at("pkcs8.pem"), "-traditional", "-out", at("pkcs1.pem")},
        {"openssl", "pkey", "-in", at("pkcs8.pem"), "-aes256", "-passout", "pass:pw", "-out",
         at("pkcs8-encrypted.pem")},
        {"openssl", "pkey", "-in", at("pkcs8.pem"), "-traditional", "-aes256", "-passout",
         "pass:pw", "-out", at("pkcs1-encrypted.pem")},
        {"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
         at("ec.pem")},
        {"openssl", "pkey", "-in", at("pkcs8.pem"), "-pubout", "-out", at("public.pem")},
        {"openssl", "pkey", "-in", at("pkcs8.pem"), "-pubout", "-outform", "DER", "-out",
         at("public.der")},
    };
    for (const auto& command : commands) {
      // Stops at the first failure, as later commands read the file the first one wrote. The
      // message gives the openssl subcommand and the output file.
      ASSERT_EQ(run_command(command).exit_code, 0) << command[1] << " " << command.back();
    }
  }
  // The pointer is static, so without this the directory would last until the program exits.
  static void TearDownTestSuite() { dir_.reset(); }

  static std::string file(const char* name) { return read_file(dir_->path() / name); }
  static std::string path(const char* name) { return (dir_->path() / name).string(); }

  static inline std::unique_ptr<TempDir> dir_;
};

// Empty text stands for success, so a table can hold the expected error, or none, in one string.
std::string outcome(const std::expected<RsaPrivateKey, CryptoError>& key) {
  return key ? "" : key.error().to_string();
}

TEST_F(RsaPrivateKeyTest, LoadsUnencryptedRsaKeysOnly) {
  const std::string pkcs8 = file("pkcs8.pem");
  std::string corrupted = pkcs8;
  // The first newline ends the BEGIN line, so this changes the twentieth character of the first
  // Base64 line. The PEM framing stays whole, and the failure comes from the decoded contents.
  corrupted[pkcs8.find('\n') + 20] ^= 1;  // one flipped bit in the algorithm's identifier
  const std::string encrypted =
      "the private key is encrypted (only unencrypted keys are supported)";
  // This text and the next two are OpenSSL's own, codes included, so they depend on how the
  // installed library words its errors.
  const std::string no_start_line = "error:0480006C:PEM routines::no start line";
  const std::string unsupported = "error:1E08010C:DECODER routines::unsupported";
  const std::string unknown_algorithm =
      "error:03000076:digital envelope routines::unsupported private key algorithm";
  struct Row {
    const char* name;
    std::string pem;
    std::string any_form;  // from_pem
    std::string pkcs8;     // from_pkcs8_pem
  };
  // The two loaders differ where the PEM label matters: plain PKCS#1 loads through from_pem but
  // has no start line for from_pkcs8_pem. An encrypted PKCS#1 key is still reported as encrypted
  // by both, so that report comes before the one about the label.
  const Row rows[] = {
      {"pkcs8", pkcs8, "", ""},
      {"pkcs1", file("pkcs1.pem"), "", no_start_line},
      {"pkcs8_encrypted", file("pkcs8-encrypted.pem"), encrypted, encrypted},
      {"pkcs1_encrypted", file("pkcs1-encrypted.pem"), encrypted, encrypted},
      {"not_rsa", file("ec.pem"), "the private key is not an RSA key",
       "the private key is not an RSA key"},
      {"public_key", file("public.pem"), unsupported, no_start_line},
      {"corrupted", corrupted, unknown_algorithm, unknown_algorithm},
      {"garbage", "not a key", unsupported, no_start_line},
      {"empty", "", unsupported, no_start_line},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(outcome(RsaPrivateKey::from_pem(row.pem)), row.any_form);
    EXPECT_EQ(outcome(RsaPrivateKey::from_pkcs8_pem(row.pem)), row.pkcs8);
  }
}

TEST_F(RsaPrivateKeyTest, PublicKeyDerMatchesOpenssl) {
  // Loaded from the PKCS#1 file, while public.der was made from the PKCS#8 one: the form a key is
  // read from must not change its public half.
  const auto key = RsaPrivateKey::from_pem(file("pkcs1.pem"));
  ASSERT_TRUE(key) << key.error().to_string();
  const auto der = key->public_key_der();
  ASSERT_TRUE(der) << der.error().to_string();
  EXPECT_EQ(*der, file("public.der"));
}

// The token is checked by an independent implementation: PyJWT on Debian's interpreter.
TEST_F(RsaPrivateKeyTest, Rs256TokensVerifyWithPyJwt) {
  // The verifier compares exp with the clock, so it is set decades ahead.
  const std::string claims =
      R"({"iss":"svc@example.iam","scope":"https://example/auth/x","aud":"https://example/token","exp":4102444800,"iat":1700000000})";
  // A bad signature, a wrong audience or an expired token raises an exception, which gives a
  // nonzero exit code. Sorted keys make the printed JSON independent of the order of the claims.
  const char* verify = R"(
import json, sys, jwt
token = open(sys.argv[1]).read()
key = open(sys.argv[2]).read()
print(json.dumps(jwt.get_unverified_header(token), sort_keys=True))
print(json.dumps(jwt.decode(token, key, algorithms=["RS256"], audience="https://example/token"),
                 sort_keys=True))
)";
  for (const char* key_file : {"pkcs8.pem", "pkcs1.pem"}) {
    SCOPED_TRACE(key_file);
    const auto key = RsaPrivateKey::from_pem(file(key_file));
    ASSERT_TRUE(key) << key.error().to_string();
    const auto token = encode_jwt_rs256(*key, claims);
    ASSERT_TRUE(token) << token.error().to_string();
    // The parts of a token use the URL form of Base64 without padding, so none of these characters
    // may occur.
    EXPECT_EQ(token->find_first_of("=+/"), std::string::npos);
    const TempDir dir;
    const auto token_file = dir.write("token", *token);
    const auto result =
        run_command({"/usr/bin/python3", "-c", verify, token_file.string(), path("public.pem")});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output,
              "{\"alg\": \"RS256\", \"typ\": \"JWT\"}\n"
              "{\"aud\": \"https://example/token\", \"exp\": 4102444800, \"iat\": 1700000000, "
              "\"iss\": \"svc@example.iam\", \"scope\": \"https://example/auth/x\"}\n");
  }
}

}  // namespace
}  // namespace vesk::platform::crypto
