/*
 * Expands environment references in an identity's credentials path in one pass from left to right,
 * and gives up with AuthFailed at the first reference it cannot resolve.
 */
#include "runtime/warehouse/bigquery/identity_template.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "platform/os/nul.h"
#include "platform/text/lossy_utf8.h"

namespace vesk::runtime::warehouse::bigquery {
namespace {

std::unexpected<ConnectionError> auth_failed(std::string detail) {
  return std::unexpected(ConnectionError{ConnectionError::AuthFailed{std::move(detail)}});
}

// The value of `name` in the process environment. A name holding '=' or NUL names no variable:
// getenv would match a prefix of it, or of an entry.
const char* lookup(const std::string& name) {
  if (name.empty() || name.find('=') != std::string::npos || platform::os::contains_nul(name)) {
    return nullptr;
  }
  return std::getenv(name.c_str());
}

}  // namespace

std::expected<std::string, ConnectionError> expand_identity_value(std::string_view value) {
  std::string out;
  std::size_t pos = 0;
  // `pos` is the first byte of the template not yet handled. With X set to "1", "a${X}b" finds
  // `open` at 1 and `close` at 4, leaves "a1" in `out`, and goes on at 5 for the "b".
  while (pos < value.size()) {
    const std::size_t open = value.find("${", pos);
    if (open == std::string_view::npos) break;
    out.append(value.substr(pos, open - pos));
    const std::size_t close = value.find('}', open + 2);
    if (close == std::string_view::npos) {
      return auth_failed(fmt::format("unterminated '${{' in identity env template: {}", value));
    }
    const std::string name(value.substr(open + 2, close - open - 2));
    const char* found = lookup(name);
    if (found == nullptr || !platform::text::is_valid_utf8(found)) {
      return auth_failed(
          fmt::format("environment variable '{}' referenced by identity is not set", name));
    }
    out += found;
    // The search resumes in the template, not in `out`, so a "${" inside an inserted value stays
    // as text.
    pos = close + 1;
  }
  out.append(value.substr(std::min(pos, value.size())));
  return out;
}

}  // namespace vesk::runtime::warehouse::bigquery
