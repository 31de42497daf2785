/*
 * Reads service-account keys, application-default credentials files and token answers from JSON
 * text. Each public reader passes the text to read_text with a record reader wrapped in
 * `redacted`, so a record reader's error is stripped of values before it goes further. The record
 * readers fill a local struct and return it after read_record succeeds, so a half-filled record
 * never leaves them.
 */
#include "runtime/google_auth/google_credentials.h"

#include <array>
#include <utility>

#include "platform/json/json_reader.h"
#include "platform/yaml/reader.h"
#include "platform/yaml/value.h"
#include "runtime/kind/redact_values.h"

namespace vesk::runtime::google_auth {
namespace {

namespace yaml = platform::yaml;
using yaml::Read;
using yaml::read_string;
using yaml::required;
using yaml::Value;

// The order matters: adc_record tests the index of the matched tag, so swapping these two names
// would read each kind of file as the other.
constexpr std::array<std::string_view, 2> adc_types = {"authorized_user", "service_account"};

Read<Credentials> credentials_record(const Value& value) {
  Credentials credentials;
  auto status =
      yaml::read_record(value, "struct Credentials",
                        {
                            required("client_email", credentials.client_email, read_string),
                            required("private_key", credentials.private_key, read_string),
                            required("token_uri", credentials.token_uri, read_string),
                        });
  if (!status) return std::unexpected(std::move(status.error()));
  return credentials;
}

Read<AdcFile> adc_record(const Value& value) {
  auto tagged = yaml::read_tagged(
      value, {.expected = "internally tagged enum AdcFile", .tag = "type", .variants = adc_types});
  if (!tagged) return std::unexpected(std::move(tagged.error()));
  // `variant` is the tag's index in adc_types: 1 is "service_account". Other tags have already
  // failed in read_tagged, so what falls through is index 0, "authorized_user".
  if (tagged->variant == 1) {
    // The tagged body goes through the same reader as a bare key file, so both forms follow the
    // same rules.
    auto credentials = credentials_record(tagged->body);
    if (!credentials) return std::unexpected(std::move(credentials.error()));
    return AdcFile{std::move(*credentials)};
  }
  AdcFile::AuthorizedUser user;
  auto status = yaml::read_record(tagged->body, "struct variant AdcFile::AuthorizedUser",
                                  {
                                      required("client_id", user.client_id, read_string),
                                      required("client_secret", user.client_secret, read_string),
                                      required("refresh_token", user.refresh_token, read_string),
                                  });
  if (!status) return std::unexpected(std::move(status.error()));
  return AdcFile{std::move(user)};
}

Read<TokenResponse> token_record(const Value& value) {
  TokenResponse answer;
  // A lifetime that cannot be read is left out, not refused.
  const auto lifetime = [&answer](const Value& seconds) -> yaml::Status {
    // The read's own error is dropped and the status below is success, so the record still loads:
    // 3599 is stored, while -1 leaves `expires_in` as nullopt.
    if (auto read = yaml::read_u32(seconds)) answer.expires_in = *read;
    return {};
  };
  auto status =
      yaml::read_record(value, "struct TokenResponse",
                        {
                            required("access_token", answer.access_token, read_string),
                            yaml::custom_field("expires_in", yaml::Presence::optional, lifetime),
                        });
  if (!status) return std::unexpected(std::move(status.error()));
  return answer;
}

// A reader whose type errors name the kind of value found, never its text.
template <class F>
auto redacted(F read) {
  // The return type is spelled out because the two returns have different types, std::unexpected
  // and the reader's result, from which a lambda cannot deduce one.
  return [read](const Value& value) -> decltype(read(value)) {
    auto record = read(value);
    if (!record) return std::unexpected(kind::redact_values(std::move(record.error())));
    return record;
  };
}

}  // namespace

std::expected<Credentials, platform::json::Error> read_credentials(std::string_view text) {
  return platform::json::read_text(text, redacted(credentials_record));
}

std::expected<AdcFile, platform::json::Error> read_adc_file(std::string_view text) {
  return platform::json::read_text(text, redacted(adc_record));
}

std::expected<TokenResponse, platform::json::Error> read_token_response(std::string_view text) {
  return platform::json::read_text(text, redacted(token_record));
}

}  // namespace vesk::runtime::google_auth
