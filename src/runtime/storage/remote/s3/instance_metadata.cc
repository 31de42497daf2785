/*
 * Obtains a machine's role keys with three HTTP requests in a fixed order, each relying on the
 * answer before it. The session token, if granted, becomes a header of both later requests, and
 * the role name completes the URL of the last. The first step that fails ends the sequence with an
 * error naming that step. Nothing is kept between calls; the expiry time goes out with the keys so
 * that the holder can decide when to fetch again.
 */
#include "runtime/storage/remote/s3/instance_metadata.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "platform/json/json_value.h"
#include "platform/time/parse_rfc3339.h"

namespace vesk::runtime::storage::remote::s3 {
namespace {

namespace http = platform::http;

// Six hours, held as text because it is sent as a header value.
constexpr std::string_view token_ttl_seconds = "21600";

// Only a request that got no response is an error here. Statuses are left to the caller, because
// which ones are acceptable differs from step to step.
std::expected<http::Response, ClientError> ask(const http::Client& client, http::Method method,
                                               const std::string& url,
                                               std::vector<http::Header> headers,
                                               std::string_view step) {
  auto response = client.send(http::Request{method, url, std::move(headers), {}});
  if (!response) {
    return std::unexpected(
        ClientError::failed(fmt::format("{}: {}", step, response.error().to_string())));
  }
  return std::move(*response);
}

// A member of another JSON type counts as absent, so get<std::string>() cannot throw on it.
std::optional<std::string> string_member(const nlohmann::json& object, const char* name) {
  auto at = object.find(name);
  if (at == object.end() || !at->is_string()) return std::nullopt;
  return at->get<std::string>();
}

}  // namespace

std::expected<ExpiringCredentials, ClientError> fetch_instance_credentials(
    const http::Client& client, const Endpoint& endpoint) {
  const std::string base = endpoint.url();
  auto token = ask(client, http::Method::put, base + "/latest/api/token",
                   {{"X-aws-ec2-metadata-token-ttl-seconds", std::string(token_ttl_seconds)}},
                   "session token");
  if (!token) return std::unexpected(std::move(token.error()));
  std::vector<http::Header> headers;
  // On 403, 404 or 405 the header list stays empty and the later requests go out without a token;
  // another status, such as 500, ends the lookup.
  if (token->status == 200) {
    headers.push_back({"X-aws-ec2-metadata-token", token->body});
  } else if (token->status != 403 && token->status != 404 && token->status != 405) {
    return std::unexpected(
        ClientError::failed(fmt::format("session token: status {}", token->status)));
  }

  const std::string roles_url = base + "/latest/meta-data/iam/security-credentials/";
  auto roles = ask(client, http::Method::get, roles_url, headers, "role name");
  if (!roles) return std::unexpected(std::move(roles.error()));
  if (roles->status == 404)
    return std::unexpected(ClientError::failed("no IAM role is attached to this machine"));
  if (roles->status != 200)
    return std::unexpected(ClientError::failed(fmt::format("role name: status {}", roles->status)));
  // A view into the body of `roles`, which must stay alive and unchanged until the name is copied
  // into the URL below.
  std::string_view role = roles->body;
  // Without a newline find gives npos and the whole body is kept. "web\r\nother" is cut to
  // "web\r", and the loop below then leaves "web".
  role = role.substr(0, role.find('\n'));
  while (!role.empty() && (role.back() == '\r' || role.back() == ' ')) role.remove_suffix(1);
  // The name becomes the last path segment of the next URL, so a slash in it would lead to a
  // different path.
  if (role.empty() || role.find('/') != std::string_view::npos) {
    return std::unexpected(ClientError::failed("role name: the answer names no role"));
  }

  auto keys = ask(client, http::Method::get, roles_url + std::string(role), headers, "role keys");
  if (!keys) return std::unexpected(std::move(keys.error()));
  if (keys->status != 200)
    return std::unexpected(ClientError::failed(fmt::format("role keys: status {}", keys->status)));
  auto document = platform::json::parse_value(keys->body);
  if (!document || !document->is_object()) {
    return std::unexpected(ClientError::failed("role keys: the answer is not a JSON object"));
  }
  auto id = string_member(*document, "AccessKeyId");
  auto secret = string_member(*document, "SecretAccessKey");
  // Empty strings are refused like missing members, so a result has both keys filled.
  if (!id || !secret || id->empty() || secret->empty()) {
    return std::unexpected(
        ClientError::failed("role keys: the answer holds no AccessKeyId and SecretAccessKey"));
  }
  // The session token is optional: without a "Token" string the keys are still returned.
  ExpiringCredentials result{
      {std::move(*id), std::move(*secret), string_member(*document, "Token")}, std::nullopt};
  // A missing or unparsable time does not fail the call; expires_at then stays nullopt.
  if (auto expiration = string_member(*document, "Expiration")) {
    if (auto parsed = platform::time::parse_rfc3339(*expiration)) {
      result.expires_at = parsed->to_sys_time();
    }
  }
  return result;
}

}  // namespace vesk::runtime::storage::remote::s3
