/*
 * Turns the path of a credentials file into three checked texts or the first error met. read_token
 * drives the steps: it expands the path, reads the file, parses it as YAML and maps it onto
 * RawCredentials, whose fields are then tested one after another and moved into the result.
 * Failures of both YAML steps leave through parse_error, which removes values from the message.
 * Nothing is kept between calls, so an edited file takes effect at the next one.
 */
#include "runtime/dbt/cloud/credentials.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/home_dir.h"
#include "platform/os/nul.h"
#include "platform/os/os_error.h"
#include "platform/os/read_file.h"
#include "platform/yaml/error.h"
#include "platform/yaml/parser.h"
#include "platform/yaml/reader.h"
#include "platform/yaml/value.h"
#include "runtime/kind/redact_values.h"

namespace vesk::runtime::dbt::cloud {
namespace {

namespace yaml = platform::yaml;

// The texts before any check. They are optional so that an absent key gets past the YAML step and
// read_token can name it in its own order of checks.
struct RawCredentials {
  std::optional<std::string> account_id;
  std::optional<std::string> token;
  std::optional<std::string> host;
};

yaml::Read<RawCredentials> read_raw_credentials(const yaml::Value& value) {
  RawCredentials raw;
  // The second argument appears in the message of a type error, so changing it changes what the
  // user reads.
  auto status =
      yaml::read_record(value, "struct RawCredentials",
                        {
                            yaml::optional("account-id", raw.account_id, yaml::read_string),
                            yaml::optional("token-value", raw.token, yaml::read_string),
                            yaml::optional("account-host", raw.host, yaml::read_string),
                        });
  if (!status) return std::unexpected(std::move(status.error()));
  return raw;
}

// Folds absent and empty into one case, so an empty token is reported as missing.
bool given(const std::optional<std::string>& value) { return value && !value->empty(); }

// The range test does not depend on the locale and holds for negative char values, where
// std::isdigit is undefined.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_host_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.';
}

DbtCloudError missing(std::string field) {
  return DbtCloudError{DbtCloudError::MissingField{std::move(field)}};
}

// The reader's message about the file, without the text of any value: the file may hold nothing
// but the token, which the reader would otherwise quote.
DbtCloudError parse_error(yaml::Error error) {
  return DbtCloudError{
      DbtCloudError::ParseCredentials{kind::redact_values(std::move(error)).to_string()}};
}

}  // namespace

std::filesystem::path credentials_file_path(std::string_view written) {
  if (!written.starts_with("~/")) return std::filesystem::path(written);
  const std::optional<std::filesystem::path> home = platform::os::home_dir();
  if (!home) return std::filesystem::path(written);
  // Dropping both characters leaves a relative path: appending one that starts with a slash would
  // replace the home directory.
  return *home / written.substr(2);
}

std::expected<Credentials, DbtCloudError> read_token(std::string_view credentials_file) {
  if (platform::os::contains_nul(credentials_file)) {
    // open() would stop at the NUL and read another file.
    return std::unexpected(
        DbtCloudError{DbtCloudError::ReadCredentials{"the path holds a NUL character"}});
  }
  const std::filesystem::path path = credentials_file_path(credentials_file);
  auto text = platform::os::read_file(path);
  if (!text) {
    return std::unexpected(DbtCloudError{DbtCloudError::ReadCredentials{
        fmt::format("{}: {}", path.string(), platform::os::os_error_text(text.error()))}});
  }
  auto document = yaml::parse_single(*text);
  if (!document) return std::unexpected(parse_error(std::move(document.error())));
  auto raw = read_raw_credentials(yaml::Value::root(*document, yaml::Mode::lenient));
  if (!raw) return std::unexpected(parse_error(std::move(raw.error())));
  if (!given(raw->account_id)) return std::unexpected(missing("account-id"));
  // all_of is true for an empty text, so given() has to run first.
  if (!std::ranges::all_of(*raw->account_id, is_digit)) {
    return std::unexpected(
        DbtCloudError{DbtCloudError::InvalidAccountId{std::move(*raw->account_id)}});
  }
  if (!given(raw->host)) return std::unexpected(missing("account-host"));
  if (!std::ranges::all_of(*raw->host, is_host_char)) {
    return std::unexpected(DbtCloudError{DbtCloudError::InvalidAccountHost{std::move(*raw->host)}});
  }
  if (!given(raw->token)) return std::unexpected(missing("token-value"));
  // All three fields are strings, so a swapped order would still compile.
  return Credentials{std::move(*raw->account_id), std::move(*raw->host), std::move(*raw->token)};
}

}  // namespace vesk::runtime::dbt::cloud
