#pragma once

#include <string>
#include <string_view>

namespace vesk::platform::crypto {

// The SHA-256 digest of `data`: 32 raw bytes (hex_encode or base64_encode them for text).
// OpenSSL fails these only when memory runs out; that is reported like any failed allocation, by
// std::bad_alloc.
std::string sha256(std::string_view data);

// HMAC-SHA256 of `data` under `key`: 32 raw bytes.
std::string hmac_sha256(std::string_view key, std::string_view data);

}  // namespace vesk::platform::crypto
