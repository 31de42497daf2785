/*
 * Runs the subprocess layer's check on variable names and rewraps its error as an InvalidSpec that
 * names the resource kind and the field, so the reader of the message can find the bad entry.
 */
#include "runtime/kind/env_keys.h"

#include <fmt/format.h>

#include <string>

#include "runtime/subprocess/env_name.h"

namespace vesk::runtime::kind {

std::expected<void, KindError> validate_env_keys(const subprocess::EnvMap& env,
                                                 std::string_view kind,
                                                 std::string_view field_path) {
  auto checked = subprocess::validate_env_keys(env);
  if (checked) return {};
  return std::unexpected(KindError{KindError::InvalidSpec{
      std::string(kind), fmt::format("{}: {}", field_path, checked.error().to_string())}});
}

}  // namespace vesk::runtime::kind
