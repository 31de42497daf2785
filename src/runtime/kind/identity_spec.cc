/*
 * Reads an identity's spec from tagged YAML and checks it in a separate step. Reading tests only
 * the shape, so an empty env mapping is read without error and fails later in validate, which the
 * caller must run.
 */
#include "runtime/kind/identity_spec.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace vesk::runtime::kind {
namespace {

namespace yaml = platform::yaml;

constexpr std::array<std::string_view, 1> identity_types = {"env"};

KindError invalid_identity(std::string message) {
  return KindError{KindError::InvalidSpec{"Identity", std::move(message)}};
}

}  // namespace

std::expected<void, KindError> IdentitySpec::validate() const {
  if (env.empty()) return std::unexpected(invalid_identity("spec.env must not be empty"));
  // Stops at the first empty key; values are not looked at.
  for (const auto& [key, value] : env) {
    if (key.empty()) return std::unexpected(invalid_identity("spec.env keys must not be empty"));
  }
  return {};
}

yaml::Read<IdentitySpec> read_identity_spec(const yaml::Value& value) {
  auto tagged = yaml::read_tagged(value, yaml::TaggedEnum{
                                             .expected = "internally tagged enum IdentitySpec",
                                             .tag = "type",
                                             .variants = identity_types,
                                         });
  // With a single entry in identity_types, a successful read can only mean env, so the variant
  // index is not examined and the body goes straight to its reader.
  if (!tagged) return std::unexpected(std::move(tagged.error()));
  IdentitySpec spec;
  auto status = yaml::read_record(
      tagged->body, "struct variant IdentitySpec::Env",
      {yaml::required("env", spec.env, yaml::read_string_map<subprocess::EnvMap>)});
  if (!status) return std::unexpected(std::move(status.error()));
  return spec;
}

}  // namespace vesk::runtime::kind
