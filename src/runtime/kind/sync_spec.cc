/*
 * Reads, checks and writes the stages of a Sync resource. read_sync_spec passes `pre`, `run` and
 * `post` to read_sync_step, and the serialize methods write the same key names, so a key changed
 * on one side must change on the other. The readers do not call SyncStep::validate; whoever loads
 * a spec has to run it on the steps.
 */
#include "runtime/kind/sync_spec.h"

#include <fmt/format.h>

#include <utility>

#include "runtime/duration/duration_yaml.h"
#include "runtime/kind/env_keys.h"

namespace vesk::runtime::kind {
namespace {

namespace yaml = platform::yaml;

// Used in both directions: read_step_type accepts these texts, and SyncStep::serialize indexes
// them by the numeric value of StepType, so they must stand in enum order.
constexpr std::string_view step_types[] = {"Command"};

yaml::Read<StepType> read_step_type(const yaml::Value& value) {
  // With a single accepted text the index carries no information beyond success; a second step
  // type would have to be mapped from it.
  auto index = yaml::read_unit_variant(value, step_types);
  if (!index) return std::unexpected(std::move(index.error()));
  return StepType::command;
}

// Writes only the value; the caller must have written the key just before.
void write_step_or_null(yaml::Writer& writer, const std::optional<SyncStep>& step) {
  if (step) {
    step->serialize(writer);
  } else {
    writer.null();
  }
}

// The optional keys that close both a step and the whole spec; absent ones are left out.
void write_identity_and_timeout(yaml::Writer& writer, const std::optional<std::string>& identity,
                                const std::optional<duration::Duration>& timeout) {
  if (identity) {
    writer.key("identity");
    writer.string(*identity);
  }
  if (timeout) {
    writer.key("timeout");
    duration::write_duration(writer, *timeout);
  }
}

}  // namespace

std::expected<void, KindError> SyncStep::validate(std::string_view label) const {
  // `args` holds the program first, so an empty list would leave nothing to start.
  if (args.empty()) {
    return std::unexpected(
        KindError{KindError::InvalidSpec{"Sync", fmt::format("{}.args must not be empty", label)}});
  }
  return validate_env_keys(env, "Sync", fmt::format("{}.env", label));
}

void SyncStep::serialize(platform::yaml::Writer& writer) const {
  writer.begin_mapping();
  writer.key("type");
  // StepType::command has the value 0 and so gives step_types[0], "Command".
  writer.string(step_types[static_cast<std::size_t>(type)]);
  writer.key("args");
  writer.string_list(args);
  writer.key("env");
  writer.string_map(env);
  write_identity_and_timeout(writer, identity, timeout);
  writer.end_mapping();
}

void SyncSpec::serialize(platform::yaml::Writer& writer) const {
  writer.begin_mapping();
  writer.key("pre");
  write_step_or_null(writer, pre);
  writer.key("run");
  run.serialize(writer);
  writer.key("post");
  write_step_or_null(writer, post);
  write_identity_and_timeout(writer, identity, timeout);
  writer.end_mapping();
}

yaml::Read<SyncStep> read_sync_step(const yaml::Value& value) {
  SyncStep step;
  // The entries write straight into `step`. When `env`, `identity` or `timeout` is absent, the
  // field keeps its initial state: an empty map or no value.
  auto status = yaml::read_record(
      value, "struct SyncStep",
      {
          yaml::required("type", step.type, read_step_type),
          yaml::required("args", step.args, yaml::read_string_list),
          yaml::defaulted("env", step.env, yaml::read_string_map<subprocess::EnvMap>),
          yaml::optional("identity", step.identity, yaml::read_string),
          yaml::optional("timeout", step.timeout, duration::read_duration),
      });
  if (!status) return std::unexpected(std::move(status.error()));
  return step;
}

yaml::Read<SyncSpec> read_sync_spec(const yaml::Value& value) {
  SyncSpec spec;
  // All three stages go through read_sync_step, so they accept the same keys; only `run` has to be
  // present.
  auto status =
      yaml::read_record(value, "struct SyncSpec",
                        {
                            yaml::optional("pre", spec.pre, read_sync_step),
                            yaml::required("run", spec.run, read_sync_step),
                            yaml::optional("post", spec.post, read_sync_step),
                            yaml::optional("identity", spec.identity, yaml::read_string),
                            yaml::optional("timeout", spec.timeout, duration::read_duration),
                        });
  if (!status) return std::unexpected(std::move(status.error()));
  return spec;
}

}  // namespace vesk::runtime::kind
