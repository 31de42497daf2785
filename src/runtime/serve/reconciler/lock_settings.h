#pragma once

#include <cstdint>

#include "runtime/config/setting.h"
#include "runtime/config/vesk_config.h"

namespace vesk::runtime::serve::reconciler {

// The sync-lock values of the project file, handed unchanged to every sync task of every
// controller; their defaults are the project file's (config::VeskConfig), and none of their own:
// braces that leave a value out do not compile (config::Setting).
struct LockSettings {
  config::Setting<std::uint64_t> ttl_secs;  // the time-to-live given to the lock on every attempt
  config::Setting<std::uint64_t> retry_interval_secs;  // the pause between two attempts
  config::Setting<std::uint32_t> max_attempts;  // attempts before the sync is skipped; 0 makes none

  // `lockTtlSeconds`, `lockRetryIntervalSeconds` and `lockRetryMaxAttempts` of `config`.
  static LockSettings of(const config::VeskConfig& config) {
    return LockSettings{.ttl_secs = config.lock_ttl_seconds,
                        .retry_interval_secs = config.lock_retry_interval_seconds,
                        .max_attempts = config.lock_retry_max_attempts};
  }

  friend bool operator==(const LockSettings&, const LockSettings&) = default;
};

}  // namespace vesk::runtime::serve::reconciler
