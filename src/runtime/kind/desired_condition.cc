/*
 * Reads, checks and writes one condition of an asset. read_desired_condition takes the type tag
 * first and passes the rest to the reader of that variant. Reading does not call validate, so an
 * empty name or query is accepted until the caller runs that check. Both serialize overloads go
 * through write_members, which decides the keys, their order and which are left out, while a sink
 * decides only how each value is stored.
 */
#include "runtime/kind/desired_condition.h"

#include <fmt/format.h>

#include <utility>

#include "runtime/cron/cron_yaml.h"
#include "runtime/duration/duration_yaml.h"
#include "runtime/kind/env_keys.h"

namespace vesk::runtime::kind {
namespace {

namespace yaml = platform::yaml;
using duration::Duration;
using duration::read_duration;
using yaml::optional;
using yaml::Read;
using yaml::read_string;
using yaml::required;
using yaml::Value;

// The index into this table is also the variant's index and the case number in
// read_desired_condition, so all three must change together.
constexpr std::string_view condition_types[] = {"Freshness", "SQL", "Command"};
constexpr std::string_view asset_kind = "Asset";

KindError invalid(std::string message) {
  return KindError{KindError::InvalidSpec{std::string(asset_kind), std::move(message)}};
}

KindError must_not_be_empty(std::string_view label) {
  return invalid(fmt::format("{} must not be empty", label));
}

// Reads into locals because FreshnessCondition holds maxAge and interval as plain durations, while
// here each must be able to start out empty. The condition is built only once every field has been
// read.
Read<DesiredCondition> read_freshness(const Value& body) {
  std::string name;
  std::optional<Duration> max_age;
  std::optional<Duration> interval;
  std::optional<cron::CronSchedule> check_at;
  std::optional<std::string> column;
  std::optional<Duration> evaluate_cache_ttl;
  std::optional<Duration> timeout;
  auto status =
      yaml::read_record(body, "struct variant DesiredCondition::Freshness",
                        {
                            required("name", name, read_string),
                            required("maxAge", max_age, read_duration),
                            required("interval", interval, read_duration),
                            optional("checkAt", check_at, cron::read_cron),
                            optional("column", column, read_string),
                            optional("evaluateCacheTtl", evaluate_cache_ttl, read_duration),
                            optional("timeout", timeout, read_duration),
                        });
  if (!status) return std::unexpected(std::move(status.error()));
  // Dereferencing max_age and interval relies on the status check above: both are required, so a
  // missing or null one has already returned an error.
  return DesiredCondition{FreshnessCondition{
      .name = std::move(name),
      .max_age = std::move(*max_age),
      .interval = std::move(*interval),
      .check_at = std::move(check_at),
      .column = std::move(column),
      .evaluate_cache_ttl = std::move(evaluate_cache_ttl),
      .timeout = std::move(timeout),
  }};
}

// Unlike read_freshness, this fills the condition directly, since its durations are all optional
// and can start out empty.
Read<DesiredCondition> read_sql(const Value& body) {
  SqlCondition sql;
  auto status =
      yaml::read_record(body, "struct variant DesiredCondition::SQL",
                        {
                            required("name", sql.name, read_string),
                            required("query", sql.query, read_string),
                            optional("interval", sql.interval, read_duration),
                            optional("evaluateCacheTtl", sql.evaluate_cache_ttl, read_duration),
                            optional("timeout", sql.timeout, read_duration),
                        });
  if (!status) return std::unexpected(std::move(status.error()));
  return DesiredCondition{std::move(sql)};
}

// env is defaulted, not optional: its target is a plain map, so leaving the key out gives an empty
// map and there is no separate absent state to handle later.
Read<DesiredCondition> read_command(const Value& body) {
  CommandCondition command;
  auto status = yaml::read_record(
      body, "struct variant DesiredCondition::Command",
      {
          required("name", command.name, read_string),
          required("run", command.run, yaml::read_string_list),
          optional("interval", command.interval, read_duration),
          yaml::defaulted("env", command.env, yaml::read_string_map<subprocess::EnvMap>),
          optional("evaluateCacheTtl", command.evaluate_cache_ttl, read_duration),
          optional("timeout", command.timeout, read_duration),
          optional("identity", command.identity, read_string),
      });
  if (!status) return std::unexpected(std::move(status.error()));
  return DesiredCondition{std::move(command)};
}

// Writes `value` as its text, or null when absent.
void write_or_null(yaml::Writer& writer, const std::optional<Duration>& value) {
  if (value) {
    duration::write_duration(writer, *value);
  } else {
    writer.null();
  }
}

// Both branches are converted to the JSON type explicitly, because a string and a null have no
// common type for the conditional operator.
nlohmann::ordered_json json_or_null(const std::optional<Duration>& value) {
  return value ? nlohmann::ordered_json(value->text()) : nlohmann::ordered_json(nullptr);
}

// Both writers walk the same keys in the same order; `Sink` turns each into YAML or JSON.
struct YamlSink {
  // write_members is a template, so a sink needs no base class, only these same five functions.
  // Each call here writes a key and then exactly one value, a pairing that must hold for absent
  // values too.
  yaml::Writer& writer;

  void text(std::string_view key, std::string_view value) {
    writer.key(key);
    writer.string(value);
  }
  void duration(std::string_view key, const std::optional<Duration>& value) {
    writer.key(key);
    write_or_null(writer, value);
  }
  void optional_text(std::string_view key, const std::optional<std::string>& value) {
    writer.key(key);
    if (value) {
      writer.string(*value);
    } else {
      writer.null();
    }
  }
  void list(std::string_view key, const std::vector<std::string>& items) {
    writer.key(key);
    writer.string_list(items);
  }
  void map(std::string_view key, const subprocess::EnvMap& entries) {
    writer.key(key);
    writer.string_map(entries);
  }
};

// Stores members by name. The ordered JSON type keeps insertion order, so the order of calls in
// write_members becomes the order of new members; one that already exists gets the new value but
// stays in its old place.
struct JsonSink {
  nlohmann::ordered_json& object;

  void text(std::string_view key, std::string_view value) {
    object[std::string(key)] = std::string(value);
  }
  void duration(std::string_view key, const std::optional<Duration>& value) {
    object[std::string(key)] = json_or_null(value);
  }
  void optional_text(std::string_view key, const std::optional<std::string>& value) {
    object[std::string(key)] =
        value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
  }
  void list(std::string_view key, const std::vector<std::string>& items) {
    object[std::string(key)] = items;
  }
  void map(std::string_view key, const subprocess::EnvMap& entries) {
    // Starting from an explicit object makes an empty map come out as {}. A default-constructed
    // JSON value would come out as null.
    nlohmann::ordered_json members = nlohmann::ordered_json::object();
    for (const auto& [name, value] : entries) members[name] = value;
    object[std::string(key)] = std::move(members);
  }
};

// The one place that fixes the output format. A change here alters the YAML and the JSON together,
// and the keys must stay in step with those the read functions accept.
template <class Sink>
void write_members(const DesiredCondition& condition, Sink& sink) {
  sink.text("type", condition.type_text());
  if (const auto* f = std::get_if<FreshnessCondition>(&condition.variant)) {
    sink.text("name", f->name);
    sink.text("maxAge", f->max_age.text());
    sink.text("interval", f->interval.text());
    // The schedule is turned into optional text first, so that an absent one takes the same null
    // path as any other optional text.
    sink.optional_text(
        "checkAt", f->check_at ? std::optional<std::string>(f->check_at->text()) : std::nullopt);
    sink.optional_text("column", f->column);
    sink.duration("evaluateCacheTtl", f->evaluate_cache_ttl);
    // A sink writes null for an absent duration, so leaving the key out has to be decided here.
    // With neither option set, the output holds evaluateCacheTtl as null and no timeout key.
    if (f->timeout) sink.duration("timeout", f->timeout);
  } else if (const auto* s = std::get_if<SqlCondition>(&condition.variant)) {
    sink.text("name", s->name);
    sink.text("query", s->query);
    sink.duration("interval", s->interval);
    sink.duration("evaluateCacheTtl", s->evaluate_cache_ttl);
    if (s->timeout) sink.duration("timeout", s->timeout);
  } else {
    // Reaching this branch means the other two did not match. With a further alternative in the
    // variant, std::get would throw here.
    const auto& c = std::get<CommandCondition>(condition.variant);
    sink.text("name", c.name);
    sink.list("run", c.run);
    sink.duration("interval", c.interval);
    sink.map("env", c.env);
    sink.duration("evaluateCacheTtl", c.evaluate_cache_ttl);
    if (c.timeout) sink.duration("timeout", c.timeout);
    if (c.identity) sink.optional_text("identity", c.identity);
  }
}

}  // namespace

std::string_view DesiredCondition::type_text() const { return condition_types[variant.index()]; }

const std::string& DesiredCondition::name() const {
  return std::visit([](const auto& c) -> const std::string& { return c.name; }, variant);
}

// Returns by value, unlike the two accessors below: Freshness stores a plain Duration, which must
// be wrapped in a new optional, so there is no stored optional to refer to.
std::optional<duration::Duration> DesiredCondition::interval() const {
  return std::visit([](const auto& c) -> std::optional<Duration> { return c.interval; }, variant);
}

// The reference points into this condition, so it ends with it or when another variant is
// assigned.
const std::optional<duration::Duration>& DesiredCondition::evaluate_cache_ttl() const {
  return std::visit(
      [](const auto& c) -> const std::optional<Duration>& { return c.evaluate_cache_ttl; },
      variant);
}

const std::optional<duration::Duration>& DesiredCondition::timeout() const {
  return std::visit([](const auto& c) -> const std::optional<Duration>& { return c.timeout; },
                    variant);
}

std::expected<void, KindError> DesiredCondition::validate() const {
  if (name().empty()) return std::unexpected(must_not_be_empty("condition name"));
  if (const auto* sql = std::get_if<SqlCondition>(&variant)) {
    if (sql->query.empty()) return std::unexpected(must_not_be_empty("SQL.query"));
  } else if (const auto* command = std::get_if<CommandCondition>(&variant)) {
    // This test must come before the next one, since front() on an empty vector is undefined. A
    // run holding one empty string passes here and fails below as Command.run[0].
    if (command->run.empty()) return std::unexpected(invalid("Command.run must not be empty"));
    if (command->run.front().empty()) return std::unexpected(must_not_be_empty("Command.run[0]"));
    return validate_env_keys(command->env, asset_kind, "Command.env");
  }
  return {};
}

void DesiredCondition::serialize(platform::yaml::Writer& writer) const {
  writer.begin_mapping();
  YamlSink sink{writer};
  write_members(*this, sink);
  writer.end_mapping();
}

// Opens and closes nothing, since the members go into an object the caller already has.
void DesiredCondition::serialize(nlohmann::ordered_json& object) const {
  JsonSink sink{object};
  write_members(*this, sink);
}

Read<DesiredCondition> read_desired_condition(const Value& value, ConditionSource source) {
  // Strict mode is applied before the tag is taken, so that it covers the tag as well as the
  // fields.
  const Value strict = value.with_mode(yaml::Mode::strict);
  auto tagged = yaml::read_tagged(
      strict, {.expected = "internally tagged enum DesiredCondition",
               .tag = "type",
               .variants = condition_types,
               .form = source == ConditionSource::resource_document ? yaml::TagForm::string_or_index
                                                                    : yaml::TagForm::any_scalar});
  if (!tagged) return std::unexpected(std::move(tagged.error()));
  // The number is the tag's place in condition_types: type SQL gives 1 and goes to read_sql. An
  // unknown tag has already returned an error, so default stands for Command alone.
  switch (tagged->variant) {
    case 0:
      return read_freshness(tagged->body);
    case 1:
      return read_sql(tagged->body);
    default:
      return read_command(tagged->body);
  }
}

}  // namespace vesk::runtime::kind
