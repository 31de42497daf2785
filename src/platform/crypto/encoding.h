#pragma once

#include <string>
#include <string_view>

namespace vesk::platform::crypto {

// Standard Base64 (RFC 4648 section 4: '+' and '/', padded with '=' to a multiple of four).
std::string base64_encode(std::string_view bytes);

// Base64url (RFC 4648 section 5: '-' and '_', no padding), as JSON Web Tokens use it.
std::string base64url_encode(std::string_view bytes);

// Lower-case hexadecimal, two digits per byte.
std::string hex_encode(std::string_view bytes);

}  // namespace vesk::platform::crypto
