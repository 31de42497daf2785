#include "platform/crypto/rsa_private_key.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <climits>
#include <utility>

namespace vesk::platform::crypto {
namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct Pkcs8Free {
  void operator()(PKCS8_PRIV_KEY_INFO* info) const { PKCS8_PRIV_KEY_INFO_free(info); }
};
using UniqueBio = std::unique_ptr<BIO, BioFree>;

// The description of the newest error on this thread's OpenSSL queue, then an empty queue. Only
// the code's description is used, never the queue's attached data.
std::string take_openssl_error(std::string_view fallback) {
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

UniqueBio memory_bio(std::string_view text) {
  if (text.size() > INT_MAX) return nullptr;
  return UniqueBio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// Called by OpenSSL only for an encrypted key: records that and supplies no pass phrase, so the
// load fails instead of prompting on the terminal.
int refuse_pass_phrase(char*, int, int, void* asked) {
  *static_cast<bool*>(asked) = true;
  return 0;
}

std::unexpected<CryptoError> invalid_key(std::string_view fallback) {
  return std::unexpected(CryptoError{CryptoError::InvalidKey{take_openssl_error(fallback)}});
}

bool names_encrypted_pem(std::string_view pem) {
  return pem.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string_view::npos ||
         pem.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos;
}

}  // namespace

void RsaPrivateKey::PkeyFree::operator()(evp_pkey_st* key) const { EVP_PKEY_free(key); }

RsaPrivateKey::RsaPrivateKey(std::unique_ptr<evp_pkey_st, PkeyFree> key) : key_(std::move(key)) {}

std::expected<RsaPrivateKey, CryptoError> RsaPrivateKey::from_pem(std::string_view pem) {
  ERR_clear_error();
  UniqueBio bio = memory_bio(pem);
  if (!bio) return invalid_key("the key text is too large");
  bool asked_for_pass_phrase = false;
  std::unique_ptr<evp_pkey_st, PkeyFree> key(
      PEM_read_bio_PrivateKey(bio.get(), nullptr, refuse_pass_phrase, &asked_for_pass_phrase));
  if (!key) {
    if (asked_for_pass_phrase || names_encrypted_pem(pem)) {
      ERR_clear_error();
      return std::unexpected(CryptoError{CryptoError::EncryptedKey{}});
    }
    return invalid_key("the key could not be read");
  }
  ERR_clear_error();
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    return std::unexpected(CryptoError{CryptoError::NotRsaKey{}});
  }
  return RsaPrivateKey(std::move(key));
}

std::expected<RsaPrivateKey, CryptoError> RsaPrivateKey::from_pkcs8_pem(std::string_view pem) {
  if (names_encrypted_pem(pem)) return std::unexpected(CryptoError{CryptoError::EncryptedKey{}});
  ERR_clear_error();
  UniqueBio bio = memory_bio(pem);
  if (!bio) return invalid_key("the key text is too large");
  // Reads only the "PRIVATE KEY" label, so a PKCS#1 key is refused here.
  bool asked_for_pass_phrase = false;
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, Pkcs8Free> info(PEM_read_bio_PKCS8_PRIV_KEY_INFO(
      bio.get(), nullptr, refuse_pass_phrase, &asked_for_pass_phrase));
  if (!info) {
    if (asked_for_pass_phrase) {
      ERR_clear_error();
      return std::unexpected(CryptoError{CryptoError::EncryptedKey{}});
    }
    return invalid_key("the key could not be read");
  }
  std::unique_ptr<evp_pkey_st, PkeyFree> key(EVP_PKCS82PKEY(info.get()));
  if (!key) return invalid_key("the key could not be read");
  ERR_clear_error();
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    return std::unexpected(CryptoError{CryptoError::NotRsaKey{}});
  }
  return RsaPrivateKey(std::move(key));
}

std::expected<std::string, CryptoError> RsaPrivateKey::sign_rs256(std::string_view data) const {
  ERR_clear_error();
  const auto failure = [] {
    return std::unexpected(CryptoError{CryptoError::Signing{take_openssl_error("signing failed")}});
  };
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1) {
    return failure();
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t length = 0;
  if (EVP_DigestSign(ctx.get(), nullptr, &length, bytes, data.size()) != 1) return failure();
  std::string signature(length, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, bytes,
                     data.size()) != 1) {
    return failure();
  }
  signature.resize(length);
  return signature;
}

std::expected<std::string, CryptoError> RsaPrivateKey::public_key_der() const {
  ERR_clear_error();
  const int length = i2d_PUBKEY(key_.get(), nullptr);
  if (length <= 0) {
    return std::unexpected(CryptoError{
        CryptoError::Signing{take_openssl_error("the public key could not be encoded")}});
  }
  std::string der(static_cast<std::size_t>(length), '\0');
  auto* out = reinterpret_cast<unsigned char*>(der.data());
  if (i2d_PUBKEY(key_.get(), &out) != length) {
    return std::unexpected(CryptoError{
        CryptoError::Signing{take_openssl_error("the public key could not be encoded")}});
  }
  return der;
}

}  // namespace vesk::platform::crypto
