/*
 * Signs a request by reducing it to one canonical text, hashing that text, and keying an HMAC over
 * the hash with a key derived from the secret. The caller's headers and the ones added here pass
 * through the same map, so the signed names and the signed values come from one sorted list. The
 * server rebuilds the same text from what it receives, so a changed byte in the path, query,
 * headers or body yields another signature.
 */
#include "runtime/storage/remote/s3/sigv4.h"

#include <date/date.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "platform/crypto/digest.h"
#include "platform/crypto/encoding.h"
#include "platform/http/url_encoding.h"
#include "platform/text/ascii_case.h"

namespace vesk::runtime::storage::remote::s3 {
namespace {

namespace crypto = platform::crypto;
using platform::http::Header;

// Header values are signed trimmed, with runs of blanks inside reduced to one space.
std::string canonical_value(std::string_view value) {
  std::string out;
  bool blank = false;
  for (const char c : value) {
    if (c == ' ' || c == '\t') {
      // A blank is only noted here and written before the next other character, so leading and
      // trailing ones vanish: " a \t b " gives "a b".
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

}  // namespace

std::string canonical_query(const QueryParams& query) {
  std::vector<std::pair<std::string, std::string>> encoded;
  encoded.reserve(query.size());
  for (const auto& [name, value] : query) {
    encoded.emplace_back(platform::http::percent_encode(name),
                         platform::http::percent_encode(value));
  }
  // Sorted after encoding, since encoding can change the order: "-" comes before "/", but "%2F"
  // comes before "-".
  std::ranges::sort(encoded);
  std::string text;
  for (const auto& [name, value] : encoded) {
    if (!text.empty()) text += '&';
    text += name;
    text += '=';
    text += value;
  }
  return text;
}

std::vector<Header> sign_v4(const SigningInput& request, const AwsCredentials& credentials,
                            std::string_view region, std::string_view service,
                            platform::time::SysTime at) {
  // Whole seconds keep a fraction out of %S: 12:30:45.7 on 1 May 2024 gives "20240501T123045Z",
  // whose first eight characters are the day of the scope.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(at);
  const std::string amz_date = date::format("%Y%m%dT%H%M%SZ", seconds);
  const std::string day = amz_date.substr(0, 8);
  const std::string payload_hash = crypto::hex_encode(crypto::sha256(request.body));

  std::vector<Header> added{{"X-Amz-Date", amz_date}, {"X-Amz-Content-SHA256", payload_hash}};
  if (credentials.session_token) {
    added.push_back({"X-Amz-Security-Token", *credentials.session_token});
  }

  // Lower-case names in sorted order; a header given twice is signed as its values joined by ",".
  std::map<std::string, std::string> signed_headers;
  const auto take = [&](const Header& header) {
    auto [at_name, inserted] = signed_headers.try_emplace(
        platform::text::to_ascii_lower(header.name), canonical_value(header.value));
    if (!inserted) at_name->second += "," + canonical_value(header.value);
  };
  std::ranges::for_each(request.headers, take);
  std::ranges::for_each(added, take);

  std::string header_block;
  std::string header_names;
  for (const auto& [name, value] : signed_headers) {
    // Each line ends in a newline, so the format below leaves the blank line required between the
    // headers and their names.
    header_block += fmt::format("{}:{}\n", name, value);
    if (!header_names.empty()) header_names += ';';
    header_names += name;
  }
  const std::string canonical_request =
      fmt::format("{}\n{}\n{}\n{}\n{}\n{}", request.method,
                  request.encoded_path.empty() ? "/" : request.encoded_path,
                  canonical_query(request.query), header_block, header_names, payload_hash);
  const std::string scope = fmt::format("{}/{}/{}/aws4_request", day, region, service);
  const std::string string_to_sign =
      fmt::format("AWS4-HMAC-SHA256\n{}\n{}\n{}", amz_date, scope,
                  crypto::hex_encode(crypto::sha256(canonical_request)));

  // Each step's raw digest keys the next; day, region and service must match those in the scope.
  std::string key = crypto::hmac_sha256("AWS4" + credentials.secret_access_key, day);
  key = crypto::hmac_sha256(key, region);
  key = crypto::hmac_sha256(key, service);
  key = crypto::hmac_sha256(key, "aws4_request");
  const std::string signature = crypto::hex_encode(crypto::hmac_sha256(key, string_to_sign));

  // Added after signing, as a signature cannot cover itself.
  added.push_back({"Authorization",
                   fmt::format("AWS4-HMAC-SHA256 Credential={}/{}, SignedHeaders={}, Signature={}",
                               credentials.access_key_id, scope, header_names, signature)});
  return added;
}

}  // namespace vesk::runtime::storage::remote::s3
