#include "runtime/subprocess/subprocess_env.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The names that "${NAME}" references in the values of `overlay` (nothing when null) may look up:
// whatever lies between each "${" and the next '}'.
void add_referenced_names(const EnvMap* overlay, std::vector<std::string_view>& names) {
  if (overlay == nullptr) return;
  for (const auto& [key, value] : *overlay) {
    for (std::size_t open = value.find("${"); open != std::string::npos;
         open = value.find("${", open + 2)) {
      const std::size_t close = value.find('}', open + 2);
      if (close == std::string::npos) break;
      names.push_back(std::string_view(value).substr(open + 2, close - open - 2));
    }
  }
}

// The entries of the host process's environment named in `wanted`, as text (the others are never
// looked at). An entry without '=' or one that is not UTF-8 is skipped; of a name given twice the
// first entry counts, as getenv sees it.
EnvMap read_host_environment(const std::vector<std::string_view>& wanted) {
  EnvMap host;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = text.substr(0, equals);
    if (std::find(wanted.begin(), wanted.end(), name) == wanted.end()) continue;
    const std::string_view value = text.substr(equals + 1);
    if (!is_utf8(name) || !is_utf8(value)) continue;
    host.try_emplace(std::string(name), value);
  }
  return host;
}

std::unexpected<SubprocessEnvError> fail(decltype(SubprocessEnvError::variant) variant) {
  return std::unexpected(SubprocessEnvError{std::move(variant)});
}

std::expected<std::string, SubprocessEnvError> expand(std::string_view value,
                                                      const EnvMap& parent) {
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
    const auto found = parent.find(std::string(name));
    if (found == parent.end()) {
      return fail(SubprocessEnvError::UndefinedVariable{std::string(name)});
    }
    out.append(found->second);
    pos = close + 1;
  }
}

}  // namespace

std::expected<void, SubprocessEnvError> overlay_env(EnvMap& target, const EnvMap* overlay,
                                                    const EnvMap& parent) {
  if (overlay == nullptr) return {};
  for (const auto& [key, value] : *overlay) {
    if (!is_valid_env_name(key)) return fail(SubprocessEnvError::InvalidName{key});
    if (platform::os::contains_nul(value)) return fail(SubprocessEnvError::NulInValue{key});
    auto expanded = expand(value, parent);
    if (!expanded) return std::unexpected(std::move(expanded.error()));
    target.insert_or_assign(key, std::move(*expanded));
  }
  return {};
}

std::expected<EnvMap, SubprocessEnvError> build_subprocess_env(const EnvMap* identity,
                                                               const EnvMap& step) {
  std::vector<std::string_view> wanted(inherited_names.begin(), inherited_names.end());
  add_referenced_names(identity, wanted);
  add_referenced_names(&step, wanted);
  const EnvMap parent = read_host_environment(wanted);
  EnvMap env;
  for (const std::string_view name : inherited_names) {
    const auto found = parent.find(std::string(name));
    if (found != parent.end()) env.insert(*found);
  }
  if (auto done = overlay_env(env, identity, parent); !done) {
    return std::unexpected(std::move(done.error()));
  }
  if (auto done = overlay_env(env, &step, parent); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return env;
}

}  // namespace vesk::runtime::subprocess
