/*
 * Turns a DbtCloudError into the text shown to the user. to_string visits the variant with Render,
 * which puts a fixed prefix or sentence around the stored text.
 */
#include "runtime/dbt/cloud/dbt_cloud_error.h"

#include <fmt/format.h>

namespace vesk::runtime::dbt::cloud {
namespace {

// Holds one overload for each alternative of the variant; std::visit does not compile when an
// alternative has none, so a new kind of error needs its text here.
struct Render {
  std::string operator()(const DbtCloudError::ReadCredentials& e) const {
    return fmt::format("failed to read credentials file: {}", e.message);
  }
  std::string operator()(const DbtCloudError::ParseCredentials& e) const {
    return fmt::format("failed to parse credentials file: {}", e.message);
  }
  std::string operator()(const DbtCloudError::MissingField& e) const {
    return fmt::format("missing required field '{}' in credentials file", e.field);
  }
  std::string operator()(const DbtCloudError::InvalidAccountId& e) const {
    return fmt::format("account-id must be numeric, got: {}", e.account_id);
  }
  std::string operator()(const DbtCloudError::InvalidAccountHost& e) const {
    return fmt::format(
        "account-host must be a plain hostname (letters, digits, dots, hyphens), got: {}", e.host);
  }
  std::string operator()(const DbtCloudError::Request& e) const {
    return fmt::format("API request failed: {}", e.message);
  }
  std::string operator()(const DbtCloudError::UnexpectedResponse& e) const {
    return fmt::format("unexpected API response: {}", e.message);
  }
  // Without a prefix, because the message is already a full sentence, such as the preflight's
  // refusal with its several lines.
  std::string operator()(const DbtCloudError::Other& e) const { return e.message; }
};

}  // namespace

std::string DbtCloudError::to_string() const { return std::visit(Render{}, variant); }

}  // namespace vesk::runtime::dbt::cloud
