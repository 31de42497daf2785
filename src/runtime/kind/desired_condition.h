#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/yaml/reader.h"
#include "platform/yaml/writer.h"
#include "runtime/cron/cron_schedule.h"
#include "runtime/duration/duration.h"
#include "runtime/kind/kind_error.h"
#include "runtime/subprocess/env_map.h"

namespace vesk::runtime::kind {

// The age of an asset's newest data against `max_age`.
struct FreshnessCondition {
  std::string name;
  duration::Duration max_age;
  duration::Duration interval;  // required for this variant only
  std::optional<cron::CronSchedule> check_at{};
  std::optional<std::string> column{};  // the column whose values date the data
  std::optional<duration::Duration> evaluate_cache_ttl{};
  std::optional<duration::Duration> timeout{};

  bool operator==(const FreshnessCondition&) const = default;
};

// The result of `query` run through the asset's connection.
struct SqlCondition {
  std::string name;
  std::string query;
  std::optional<duration::Duration> interval{};
  std::optional<duration::Duration> evaluate_cache_ttl{};
  std::optional<duration::Duration> timeout{};

  bool operator==(const SqlCondition&) const = default;
};

// The outcome of the program `run[0]` with the arguments `run[1..]`, run as a child process.
struct CommandCondition {
  std::string name;
  std::vector<std::string> run;
  std::optional<duration::Duration> interval{};
  subprocess::EnvMap env{};  // added to the child's environment
  std::optional<duration::Duration> evaluate_cache_ttl{};
  std::optional<duration::Duration> timeout{};
  std::optional<std::string> identity{};  // name of an Identity resource

  bool operator==(const CommandCondition&) const = default;
};

// One condition of a Conditions resource, tagged by `type`. The variants stand in declaration
// order, which is also the order of the whole-number tags 0, 1, 2 and of the accepted texts in
// "unknown variant" messages. A plain value: copies are deep.
struct DesiredCondition {
  std::variant<FreshnessCondition, SqlCondition, CommandCondition> variant;

  // The tag text: "Freshness", "SQL" or "Command".
  std::string_view type_text() const;
  const std::string& name() const;
  // The fields every variant has (`interval` is required for Freshness only).
  std::optional<duration::Duration> interval() const;
  const std::optional<duration::Duration>& evaluate_cache_ttl() const;
  const std::optional<duration::Duration>& timeout() const;

  // The load-time rules, all `KindError::InvalidSpec` with the kind word "Asset": the name must
  // not be empty (tested first), an SQL query must not be empty, a command's `run` must hold a
  // first item that is not empty, and its `env` names must be valid variable names. Only
  // emptiness is tested: blanks pass.
  std::expected<void, KindError> validate() const;

  // Writes one YAML mapping: "type" first, then the variant's keys in declaration order. Absent
  // `timeout` and `identity` are left out; every other absent option is written as null; `env` is
  // always written, {} when empty. Errors are kept by the writer (see Writer).
  void serialize(platform::yaml::Writer& writer) const;
  // Adds the same members, in the same order, to `object` (an object the caller owns and may
  // already hold members of its own). A member of the same name already there is replaced.
  void serialize(nlohmann::ordered_json& object) const;

  bool operator==(const DesiredCondition&) const = default;
};

// Where a condition is read from; the two differ only in the values accepted for `type`.
enum class ConditionSource : std::uint8_t {
  // A resource document: the tag texts, or the whole numbers 0 to 2 naming the variants in
  // declaration order.
  resource_document,
  // A compiled asset file: the tag texts only.
  compiled_file,
};

// Reads one condition mapping, always strictly whatever the mode of `value`: text fields take only
// YAML strings, required fields refuse null, optional ones read null as absent, `env` must be a
// mapping when given. The tag entry is found wherever it stands and read first.
platform::yaml::Read<DesiredCondition> read_desired_condition(const platform::yaml::Value& value,
                                                              ConditionSource source);

}  // namespace vesk::runtime::kind
