/*
 * Reads the spec of an Origin and checks its content, in two separate steps. read_origin_spec
 * resolves the `type` tag first and then reads the fields from the tagged body, so a bad tag is
 * reported before any bad field. It looks at presence and type only. Rules on the values
 * themselves are in OriginSpec::validate, which it does not call.
 */
#include "runtime/kind/origin/origin_spec.h"

#include <array>
#include <string_view>
#include <utility>

#include "runtime/kind/env_keys.h"

namespace vesk::runtime::kind::origin {
namespace {

namespace yaml = platform::yaml;

// The accepted tags. read_origin_spec does not look at which one matched, so a second entry here
// would be read with the same dbt fields until a branch is added there.
constexpr std::array<std::string_view, 1> origin_types = {"DBT"};

KindError invalid_origin(std::string message) {
  return KindError{KindError::InvalidSpec{"Origin", std::move(message)}};
}

yaml::Read<DefaultSync> read_default_sync(const yaml::Value& value) {
  DefaultSync default_sync;
  auto status = yaml::read_record(
      value, "struct DefaultSync",
      {
          yaml::required("sync", default_sync.sync, yaml::read_string),
          yaml::defaulted("with", default_sync.with,
                          yaml::read_string_map<std::map<std::string, std::string>>),
      });
  if (!status) return std::unexpected(std::move(status.error()));
  return default_sync;
}

}  // namespace

std::expected<void, KindError> OriginSpec::validate() const {
  // Only a string of length zero is refused; a single space passes.
  if (connection.empty()) return std::unexpected(invalid_origin("connection must not be empty"));
  if (project_dir.empty()) return std::unexpected(invalid_origin("projectDir must not be empty"));
  return kind::validate_env_keys(env, "Origin", "env");
}

yaml::Read<OriginSpec> read_origin_spec(const yaml::Value& value) {
  auto tagged = yaml::read_tagged(value, yaml::TaggedEnum{
                                             .expected = "internally tagged enum OriginSpec",
                                             .tag = "type",
                                             .variants = origin_types,
                                         });
  if (!tagged) return std::unexpected(std::move(tagged.error()));
  OriginSpec spec;
  // The readers fill `spec` in place, so after a failure it may be half set and is dropped in
  // favour of the error.
  auto status = yaml::read_record(
      tagged->body, "struct variant OriginSpec::Dbt",
      {
          yaml::required("connection", spec.connection, yaml::read_string),
          yaml::required("projectDir", spec.project_dir, yaml::read_string),
          yaml::optional("defaultSync", spec.default_sync, read_default_sync),
          yaml::optional("autoSync", spec.auto_sync, yaml::read_bool),
          yaml::defaulted("env", spec.env, yaml::read_string_map<subprocess::EnvMap>),
      });
  if (!status) return std::unexpected(std::move(status.error()));
  return spec;
}

}  // namespace vesk::runtime::kind::origin
