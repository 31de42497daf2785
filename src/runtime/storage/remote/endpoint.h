#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "runtime/storage/remote/client_error.h"

namespace vesk::runtime::storage::remote {

// Where a client sends its requests instead of the service's public host: an emulator, a local
// stand-in or a compatible store, from AWS_ENDPOINT_URL(_S3) or STORAGE_EMULATOR_HOST.
struct Endpoint {
  std::string scheme;     // "http" or "https"
  std::string authority;  // "host" or "host:port", as written; also the Host header
  std::string base_path;  // "" or a path starting with "/", without a trailing "/"

  // "{scheme}://{authority}{base_path}"
  std::string url() const;
};

// Reads "[scheme://]host[:port][/path]"; without a scheme, `default_scheme` is taken. Refused,
// with a reason that does not repeat the text (it may hold a password): a scheme other than http
// or https, an empty host, user information ("user@"), a query or a fragment.
std::expected<Endpoint, ClientError> parse_endpoint(std::string_view text,
                                                    std::string_view default_scheme);

}  // namespace vesk::runtime::storage::remote
