#include "runtime/subprocess/env_name.h"

#include <fmt/format.h>

#include <string>

#include "runtime/subprocess/subprocess_env_error.h"

namespace vesk::runtime::subprocess {
namespace {

// Byte tests of the ASCII ranges only: the locale's <cctype> would accept other letters.
bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool is_valid_env_name(std::string_view name) {
  if (name.empty()) return false;
  if (!is_ascii_letter(name.front()) && name.front() != '_') return false;
  for (const char c : name.substr(1)) {
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '_') return false;
  }
  return true;
}

std::expected<void, kind::KindError> validate_env_keys(const EnvMap& env, std::string_view kind,
                                                       std::string_view field_path) {
  for (const auto& entry : env) {
    if (is_valid_env_name(entry.first)) continue;
    const SubprocessEnvError bad_name{SubprocessEnvError::InvalidName{entry.first}};
    return std::unexpected(kind::KindError{kind::KindError::InvalidSpec{
        std::string(kind), fmt::format("{}: {}", field_path, bad_name.to_string())}});
  }
  return {};
}

}  // namespace vesk::runtime::subprocess
