/*
 * Splits an endpoint text into scheme, authority and base path, refusing what a client could not
 * put in front of its own request paths. The parts are kept in a form that url() can join without
 * further checks.
 */
#include "runtime/storage/remote/endpoint.h"

#include "platform/text/ascii_case.h"

namespace vesk::runtime::storage::remote {

std::string Endpoint::url() const { return scheme + "://" + authority + base_path; }

std::expected<Endpoint, ClientError> parse_endpoint(std::string_view text,
                                                    std::string_view default_scheme) {
  Endpoint endpoint;
  std::string_view rest = text;
  // Looking for "://" rather than ":" lets "localhost:9000" keep its port and take the default
  // scheme.
  if (const std::size_t colon = text.find("://"); colon != std::string_view::npos) {
    endpoint.scheme = platform::text::to_ascii_lower(text.substr(0, colon));
    rest = text.substr(colon + 3);
  } else {
    endpoint.scheme = std::string(default_scheme);
  }
  if (endpoint.scheme != "http" && endpoint.scheme != "https") {
    return std::unexpected(ClientError::failed("the scheme is neither http nor https"));
  }
  // Searched before the split at the slash, so "host?x" is caught as well as "host/path#x".
  if (rest.find_first_of("?#") != std::string_view::npos) {
    return std::unexpected(ClientError::failed("an endpoint takes no query or fragment"));
  }
  const std::size_t slash = rest.find('/');
  // Without a slash the count is npos, and substr then takes the whole rest.
  const std::string_view authority = rest.substr(0, slash);
  if (authority.find('@') != std::string_view::npos) {
    return std::unexpected(ClientError::failed("an endpoint takes no user information"));
  }
  // ":9000" is a port without a host, so a leading colon counts as empty too.
  if (authority.empty() || authority.front() == ':')
    return std::unexpected(ClientError::failed("the host is empty"));
  endpoint.authority = std::string(authority);
  if (slash != std::string_view::npos) {
    std::string_view path = rest.substr(slash);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    // "/a/b//" becomes "/a/b" and "/" becomes empty, so appending a path that starts with a slash
    // does not double it.
    endpoint.base_path = std::string(path);
  }
  return endpoint;
}

}  // namespace vesk::runtime::storage::remote
