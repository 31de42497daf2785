#include "runtime/subprocess/env_name.h"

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

std::expected<void, SubprocessEnvError> validate_env_keys(const EnvMap& env) {
  for (const auto& entry : env) {
    if (is_valid_env_name(entry.first)) continue;
    return std::unexpected(SubprocessEnvError{SubprocessEnvError::InvalidName{entry.first}});
  }
  return {};
}

}  // namespace vesk::runtime::subprocess
