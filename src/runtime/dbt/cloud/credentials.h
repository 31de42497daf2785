#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "runtime/dbt/cloud/dbt_cloud_error.h"

namespace vesk::runtime::dbt::cloud {

// What the dbt Cloud credentials file gives, checked.
struct Credentials {
  std::string account_id;  // ASCII digits only, as written
  std::string host;        // ASCII letters, digits, '-' and '.' only: no scheme, port or path
  std::string token;       // never put into a message or a log
};

// The file that a credentials path names: a path starting with "~/" lies in the home directory
// ("HOME" when set and not empty, else the account's entry in the user database), looked up at
// each call; without a home directory, and for every other path, the text as written.
std::filesystem::path credentials_file_path(std::string_view written);

// Reads and checks the dbt Cloud credentials file, a YAML mapping with the keys "account-id",
// "account-host" and "token-value" (any scalar taken as its text; absent, empty or null counts as
// not given; other keys ignored). The checks run in this order and the first failure is returned:
// account id given, all digits; host given, a plain host name; token given.
// A file that cannot be read gives ReadCredentials with "{path}: {os error}", naming the file
// actually opened (after "~/" expansion). Text that does not read as such a mapping gives
// ParseCredentials with the YAML reader's message, where a type error names only the kind of value
// found ("invalid type: string, expected struct RawCredentials"), never its text: a file holding
// the token alone must not put the token into a message.
std::expected<Credentials, DbtCloudError> read_token(std::string_view credentials_file);

}  // namespace vesk::runtime::dbt::cloud
