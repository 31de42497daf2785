#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/message.h"
#include "platform/time/clock.h"

namespace vesk::runtime::storage::remote::s3 {

// The keys that sign requests. The secret and the session token never appear in a message.
struct AwsCredentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::optional<std::string> session_token;
};

using QueryParams = std::vector<std::pair<std::string, std::string>>;

// A request as it will be sent, before its signature.
struct SigningInput {
  std::string_view method;        // "GET", "PUT", ...
  std::string_view encoded_path;  // as sent: each segment percent-encoded, "/" kept ("/b/a%20b")
  const QueryParams& query;       // names and values not yet encoded
  // Every header that is sent, "Host" included; all of them are signed.
  const std::vector<platform::http::Header>& headers;
  std::string_view body;
};

// The query string in canonical order: each name and value percent-encoded (RFC 3986, so "/",
// "+", "=" and space are encoded too), the pairs sorted by name and then value, joined by "&".
// The same text is sent in the URL, so that what is signed is what is sent.
std::string canonical_query(const QueryParams& query);

// Signature version 4 with the payload's SHA-256: returns the headers to add to the request,
// "X-Amz-Date", "X-Amz-Content-SHA256", "X-Amz-Security-Token" (only with a session token) and
// "Authorization", for `region` and `service` ("s3") at the time `at`.
std::vector<platform::http::Header> sign_v4(const SigningInput& request,
                                            const AwsCredentials& credentials,
                                            std::string_view region, std::string_view service,
                                            platform::time::SysTime at);

}  // namespace vesk::runtime::storage::remote::s3
