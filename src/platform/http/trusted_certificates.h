#pragma once

#include <expected>
#include <optional>
#include <string>

#include "platform/http/http_error.h"

namespace vesk::platform::http {

// The PEM text that a request is to trust in place of libcurl's default bundle, or none to keep
// that default. None when the environment variable "SSL_CERT_FILE" is unset or empty; otherwise
// the system bundle at `system_bundle` (left out when it is null or cannot be read) followed by
// the file that the variable names, read anew on every call. libcurl reads neither that variable
// nor, once given PEM text, its default bundle: hence both in one text.
std::expected<std::optional<std::string>, HttpError> trusted_certificates(
    const char* system_bundle);

}  // namespace vesk::platform::http
