#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/yaml/reader.h"
#include "platform/yaml/writer.h"
#include "runtime/duration/duration.h"
#include "runtime/kind/kind_error.h"
#include "runtime/subprocess/env_map.h"

namespace vesk::runtime::kind {

// The kind of a sync step; "Command" is the only one.
enum class StepType : std::uint8_t { command };

// One stage of a sync, run as a child process. A plain value: copies are deep.
struct SyncStep {
  StepType type = StepType::command;
  std::vector<std::string> args;  // the program, then its arguments; no shell
  // Added to the stage's environment; values may hold "${NAME}" references to the host's
  // variables, expanded when the stage starts.
  subprocess::EnvMap env{};
  std::optional<std::string> identity{};  // name of an Identity resource
  // This stage's time limit; it takes precedence over the spec's `timeout`.
  std::optional<duration::Duration> timeout{};

  // The load-time rules, `KindError::InvalidSpec` with the kind word "Sync": `args` must not be
  // empty ("{label}.args must not be empty"), then the `env` names must be valid variable names
  // (field path "{label}.env"). `label` names the stage: "pre", "run" or "post".
  std::expected<void, KindError> validate(std::string_view label) const;

  // One YAML mapping: "type", "args", "env" (always, {} when empty), then "identity" and
  // "timeout" only when set.
  void serialize(platform::yaml::Writer& writer) const;

  bool operator==(const SyncStep&) const = default;
};

// The spec of a Sync resource: up to three stages run one after another. A plain value.
struct SyncSpec {
  std::optional<SyncStep> pre{};
  SyncStep run;
  std::optional<SyncStep> post{};
  std::optional<std::string> identity{};  // name of an Identity resource; adds nothing to stages
  // The time limit of each stage that sets none of its own.
  std::optional<duration::Duration> timeout{};

  // One YAML mapping: "pre" (null when absent), "run", "post" (null when absent), then
  // "identity" and "timeout" only when set.
  void serialize(platform::yaml::Writer& writer) const;

  bool operator==(const SyncSpec&) const = default;
};

// Reads a sync spec in the mode of `value`: strict in a resource document (every text must be a
// YAML string, null where a step or map is expected is an error), lenient in a compiled asset file
// (any scalar is taken as its text; an empty value where a step or map is expected is an empty
// one). Keys other than the listed ones are ignored; a listed key given twice is refused.
platform::yaml::Read<SyncSpec> read_sync_spec(const platform::yaml::Value& value);
platform::yaml::Read<SyncStep> read_sync_step(const platform::yaml::Value& value);

}  // namespace vesk::runtime::kind
