#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/storage/remote/client_error.h"
#include "runtime/storage/remote/s3/sigv4.h"

namespace vesk::runtime::storage::remote::s3 {

// The static keys of one profile in the AWS shared files: the credentials file's "[name]"
// section, else the config file's "[profile name]" section ("[default]" for the profile
// "default"). Only "aws_access_key_id", "aws_secret_access_key" and "aws_session_token" are
// read. nullopt when neither file holds both keys for the profile; a file that is missing counts
// as empty. A file that exists but cannot be read fails with a message naming which file it is
// (not its content). A profile holding only one of the two keys is refused.
std::expected<std::optional<AwsCredentials>, ClientError> read_profile_credentials(
    const std::filesystem::path& credentials_file, const std::filesystem::path& config_file,
    std::string_view profile);

}  // namespace vesk::runtime::storage::remote::s3
