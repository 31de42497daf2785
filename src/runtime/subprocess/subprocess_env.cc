#include "runtime/subprocess/subprocess_env.h"

#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/os/nul.h"
#include "platform/text/unicode.h"
#include "runtime/subprocess/env_name.h"

namespace vesk::runtime::subprocess {
namespace {

// The host variables every child receives, in the order they are copied.
constexpr std::array<std::string_view, 9> inherited_names = {
    "PATH", "HOME", "USER", "LOGNAME", "LANG", "LC_ALL", "LC_CTYPE", "TZ", "TMPDIR"};

bool is_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const platform::text::DecodedChar decoded = platform::text::decode_utf8(text, pos);
    if (decoded.invalid) return false;
    pos += decoded.length;
  }
  return true;
}

// The value of the host variable `name`: its first entry in the environment whose name and value
// are UTF-8 (an entry that is not is skipped, as though absent); nullopt when there is none. Only
// the variables a child receives or a template names are looked up, never the whole environment.
std::optional<std::string> host_variable(std::string_view name) {
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos || text.substr(0, equals) != name) continue;
    const std::string_view value = text.substr(equals + 1);
    if (!is_utf8(name) || !is_utf8(value)) continue;
    return std::string(value);
  }
  return std::nullopt;
}

std::unexpected<SubprocessEnvError> fail(decltype(SubprocessEnvError::variant) variant) {
  return std::unexpected(SubprocessEnvError{std::move(variant)});
}

// `value` with every "${NAME}" replaced by the host's value of NAME.
std::expected<std::string, SubprocessEnvError> expand(std::string_view value) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = value.find("${", pos);
    if (open == std::string_view::npos) {
      out.append(value.substr(pos));
      return out;
    }
    out.append(value.substr(pos, open - pos));
    const std::size_t close = value.find('}', open + 2);
    if (close == std::string_view::npos) {
      return fail(SubprocessEnvError::InvalidTemplate{"unclosed '${' template"});
    }
    const std::string_view name = value.substr(open + 2, close - open - 2);
    if (!is_valid_env_name(name)) {
      return fail(SubprocessEnvError::InvalidTemplate{
          fmt::format("invalid variable name '{}' in ${{...}} template", name)});
    }
    const std::optional<std::string> found = host_variable(name);
    if (!found) return fail(SubprocessEnvError::UndefinedVariable{std::string(name)});
    out.append(*found);
    pos = close + 1;
  }
}

// Adds every one of `entries` (nothing when null) to `target`, in their map's order, replacing a
// value already held for the same key; on failure `target` keeps the entries added before.
std::expected<void, SubprocessEnvError> add_entries(EnvMap& target, const EnvMap* entries) {
  if (entries == nullptr) return {};
  for (const auto& [key, value] : *entries) {
    if (!is_valid_env_name(key)) return fail(SubprocessEnvError::InvalidName{key});
    if (platform::os::contains_nul(value)) return fail(SubprocessEnvError::NulInValue{key});
    auto expanded = expand(value);
    if (!expanded) return std::unexpected(std::move(expanded.error()));
    target.insert_or_assign(key, std::move(*expanded));
  }
  return {};
}

}  // namespace

std::expected<EnvMap, SubprocessEnvError> build_subprocess_env(const EnvMap* identity,
                                                               const EnvMap& step) {
  EnvMap env;
  for (const std::string_view name : inherited_names) {
    if (auto value = host_variable(name))
      env.insert_or_assign(std::string(name), std::move(*value));
  }
  if (auto done = add_entries(env, identity); !done) {
    return std::unexpected(std::move(done.error()));
  }
  if (auto done = add_entries(env, &step); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return env;
}

}  // namespace vesk::runtime::subprocess
