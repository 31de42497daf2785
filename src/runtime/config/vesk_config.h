#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/config/config_error.h"
#include "runtime/duration/duration.h"

namespace vesk::runtime::config {

// The state directory, taken exactly as written in the project file: not made absolute, not
// tested for existence, and a leading "~" is not expanded.
using VeskDir = std::filesystem::path;

// Where serve and one-shot syncs keep sync locks, readiness and suspensions (key `backend`).
// The reader accepts any text as `type`; the storage layer acts on "local", "s3" and "gcs" and
// judges the other fields.
struct BackendConfig {
  std::string type = "local";
  std::optional<std::string> prefix;  // key prefix inside the bucket
  std::optional<std::string> bucket;
  std::optional<std::string> region;

  friend bool operator==(const BackendConfig&, const BackendConfig&) = default;
};

// Slack notifications of serve (key `slack`).
struct SlackConfig {
  std::string channel;  // required

  friend bool operator==(const SlackConfig&, const SlackConfig&) = default;
};

// Notifications sent by serve (key `notify`); no `slack` means no Slack notifications.
struct NotifyConfig {
  std::optional<SlackConfig> slack;

  friend bool operator==(const NotifyConfig&, const NotifyConfig&) = default;
};

// ".vesk" inside the home directory (platform::os::home_dir), or the relative path ".vesk" when
// no home directory is found. Looked up anew on every call.
VeskDir default_vesk_dir();

// One hour, with the standard formatting of 3600 seconds as its text ("1h").
duration::Duration default_time_limit();

// "30m", read by the duration parser.
duration::Duration default_export_interval();

// The `format` of the export, written as "jsonl" or "duckdb" (case-sensitive).
enum class ExportFormat : std::uint8_t { jsonl, duckdb };

// The export of the log tables to a warehouse (key `export`).
struct ExportConfig {
  std::string connection;  // required: the name of the Connection resource that receives them
  std::string dataset;     // required: the warehouse dataset that holds them
  ExportFormat format = ExportFormat::jsonl;
  // The least time between two opportunistic exports, and the evaluation interval of the
  // generated export condition.
  duration::Duration interval = default_export_interval();
  std::optional<duration::Duration> timeout{};  // the export's time limit; absent: none

  friend bool operator==(const ExportConfig&, const ExportConfig&) = default;
};

// The project file "vesk.yaml". Every field holds its default when the file or the key is absent;
// an absent optional limit means no limit. A value-initialised VeskConfig is the default
// configuration, its state directory looked up when it is made.
struct VeskConfig {
  BackendConfig backend;
  NotifyConfig notify;
  // At serve's shutdown, the longest wait for each controller before it is aborted.
  std::optional<std::uint64_t> termination_grace_period_seconds;
  // The most controllers serve starts; more connected components is an error of serve.
  std::optional<std::uint64_t> max_controllers;
  std::uint64_t lock_ttl_seconds = 3600;                  // time-to-live of every sync lock
  std::uint64_t lock_retry_interval_seconds = 900;        // serve's wait between lock attempts
  std::uint32_t lock_retry_max_attempts = 3;              // serve's lock attempts before it skips
  std::optional<std::uint64_t> max_evaluate_concurrency;  // per serve controller
  std::optional<std::uint64_t> max_sync_concurrency;      // per serve controller
  VeskDir vesk_dir = default_vesk_dir();                  // the state directory
  std::optional<ExportConfig> export_config;              // key `export`; absent: no export
  // The time limit of a condition, a sync stage or a warehouse connection's requests that sets
  // none of its own.
  duration::Duration default_timeout = default_time_limit();

  // The configuration of a project without a file: every key at its default, the state
  // directory looked up now.
  static VeskConfig defaults() { return VeskConfig{}; }

  friend bool operator==(const VeskConfig&, const VeskConfig&) = default;
};

// Reads the text of a project file: exactly one YAML document whose top level is a mapping (an
// empty text, one of only comments, a bare "---" or an empty value give every default). Keys the
// file format does not list are ignored at every level; a listed key given twice in one mapping
// is an error. A `veskDir` holding a NUL character is refused, since the path would be cut short
// there. Every failure is ConfigError::Yaml with the YAML reader's message; no partial
// configuration is returned.
std::expected<VeskConfig, ConfigError> parse_vesk_config(std::string_view text);

}  // namespace vesk::runtime::config
