/*
 * Turns the text of a project file into a VeskConfig, or into a ConfigError::Yaml that carries the
 * reader's message. parse_vesk_config parses the document and hands its root to read_vesk_config,
 * which lists the keys and passes each nested mapping to the reader of that record. A record
 * reader starts from a default-constructed struct and fills its fields in place, so the
 * initialisers in the header supply the value of an absent key. When a reader fails, its
 * half-filled struct is dropped and only the error goes up.
 */
#include "runtime/config/vesk_config.h"

#include <array>
#include <cassert>
#include <utility>

#include "platform/os/home_dir.h"
#include "platform/os/nul.h"
#include "platform/yaml/parser.h"
#include "platform/yaml/reader.h"
#include "runtime/duration/duration_yaml.h"

namespace vesk::runtime::config {
namespace {

namespace yaml = platform::yaml;
using yaml::Read;
using yaml::Value;

// The order matters: read_export_format takes index 0 as jsonl and any other index as duckdb, so a
// new name here needs a case there too.
constexpr std::array<std::string_view, 2> export_formats = {"jsonl", "duckdb"};

// Any scalar's text as a path. A NUL would cut the path short where it reaches the system, so it
// is refused here.
Read<VeskDir> read_vesk_dir(const Value& value) {
  auto text = yaml::read_string(value);
  if (!text) return std::unexpected(std::move(text.error()));
  if (platform::os::contains_nul(*text)) {
    return std::unexpected(value.invalid_value("a path without NUL characters"));
  }
  // An empty string holds no NUL, so it gives an empty path and not the default directory.
  return VeskDir(std::move(*text));
}

Read<ExportFormat> read_export_format(const Value& value) {
  auto index = yaml::read_unit_variant(value, export_formats);
  if (!index) return std::unexpected(std::move(index.error()));
  return *index == 0 ? ExportFormat::jsonl : ExportFormat::duckdb;
}

// Only the shape is checked here: a mapping with just `type: s3` is accepted, and its absent
// bucket stays empty for the storage layer to judge.
Read<BackendConfig> read_backend(const Value& value) {
  BackendConfig backend;
  auto status = yaml::read_record(value, "struct BackendConfig",
                                  {
                                      yaml::defaulted("type", backend.type, yaml::read_string),
                                      yaml::optional("prefix", backend.prefix, yaml::read_string),
                                      yaml::optional("bucket", backend.bucket, yaml::read_string),
                                      yaml::optional("region", backend.region, yaml::read_string),
                                  });
  if (!status) return std::unexpected(std::move(status.error()));
  return backend;
}

// A `slack` mapping without `channel` is an error, while a `notify` mapping without `slack` is
// not.
Read<SlackConfig> read_slack(const Value& value) {
  SlackConfig slack;
  auto status = yaml::read_record(value, "struct SlackConfig",
                                  {yaml::required("channel", slack.channel, yaml::read_string)});
  if (!status) return std::unexpected(std::move(status.error()));
  return slack;
}

Read<NotifyConfig> read_notify(const Value& value) {
  NotifyConfig notify;
  auto status = yaml::read_record(value, "struct NotifyConfig",
                                  {yaml::optional("slack", notify.slack, read_slack)});
  if (!status) return std::unexpected(std::move(status.error()));
  return notify;
}

// Once `export` is given, it must name a connection and a dataset. With only those two, the result
// has the format jsonl, an interval of 30m and no timeout.
Read<ExportConfig> read_export(const Value& value) {
  ExportConfig exported;
  auto status =
      yaml::read_record(value, "struct ExportConfig",
                        {
                            yaml::required("connection", exported.connection, yaml::read_string),
                            yaml::required("dataset", exported.dataset, yaml::read_string),
                            yaml::defaulted("format", exported.format, read_export_format),
                            yaml::defaulted("interval", exported.interval, duration::read_duration),
                            yaml::optional("timeout", exported.timeout, duration::read_duration),
                        });
  if (!status) return std::unexpected(std::move(status.error()));
  return exported;
}

// A new setting needs a field in the header and an entry in this list, or its key is ignored. A
// plain field goes with `defaulted` and keeps its initialiser; a std::optional goes with
// `optional` and stays empty. The number reader follows the field's width, hence read_u32 for
// lockRetryMaxAttempts.
Read<VeskConfig> read_vesk_config(const Value& value) {
  // This already looks up the home directory, even when the text sets `veskDir` and replaces the
  // result.
  VeskConfig config;
  auto status = yaml::read_record(
      value, "struct VeskConfig",
      {
          yaml::defaulted("backend", config.backend, read_backend),
          yaml::defaulted("notify", config.notify, read_notify),
          yaml::optional("terminationGracePeriodSeconds", config.termination_grace_period_seconds,
                         yaml::read_u64),
          yaml::optional("maxControllers", config.max_controllers, yaml::read_u64),
          yaml::defaulted("lockTtlSeconds", config.lock_ttl_seconds, yaml::read_u64),
          yaml::defaulted("lockRetryIntervalSeconds", config.lock_retry_interval_seconds,
                          yaml::read_u64),
          yaml::defaulted("lockRetryMaxAttempts", config.lock_retry_max_attempts, yaml::read_u32),
          yaml::optional("maxEvaluateConcurrency", config.max_evaluate_concurrency, yaml::read_u64),
          yaml::optional("maxSyncConcurrency", config.max_sync_concurrency, yaml::read_u64),
          yaml::defaulted("veskDir", config.vesk_dir, read_vesk_dir),
          yaml::optional("export", config.export_config, read_export),
          yaml::defaulted("defaultTimeout", config.default_timeout, duration::read_duration),
      });
  if (!status) return std::unexpected(std::move(status.error()));
  return config;
}

}  // namespace

// A home of "/home/u" gives "/home/u/.vesk". The relative fallback depends on the working
// directory, so runs started in different places then use different state.
VeskDir default_vesk_dir() {
  auto home = platform::os::home_dir();
  return home ? *home / ".vesk" : VeskDir(".vesk");
}

duration::Duration default_time_limit() { return duration::Duration::from_secs(3600); }

duration::Duration default_export_interval() {
  auto interval = duration::Duration::parse("30m");
  assert(interval);  // a constant the parser accepts
  // With NDEBUG the assert is gone, and dereferencing a failed result is undefined, so a changed
  // constant must be one that the parser accepts.
  return std::move(*interval);
}

// Bad YAML syntax fails in parse_single, a wrong type or missing key in read_vesk_config. Both
// become the same error case, told apart only by their message.
std::expected<VeskConfig, ConfigError> parse_vesk_config(std::string_view text) {
  auto document = yaml::parse_single(text);
  if (!document)
    return std::unexpected(ConfigError{ConfigError::Yaml{document.error().to_string()}});
  auto config = read_vesk_config(Value::root(*document, yaml::Mode::lenient));
  if (!config) return std::unexpected(ConfigError{ConfigError::Yaml{config.error().to_string()}});
  // The value is moved out because Read has another error type than the result of this function.
  return std::move(*config);
}

}  // namespace vesk::runtime::config
