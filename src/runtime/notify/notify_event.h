#pragma once

#include <string>
#include <variant>

namespace vesk::runtime::notify {

// Something serve tells people about, concerning one asset.
struct NotifyEvent {
  // An evaluation ended with an error.
  struct EvaluationFailed {
    std::string asset;
    std::string error;  // the evaluation error's text
  };
  // The completion rules suspended the asset.
  struct Suspended {
    std::string asset;
    std::string reason;  // the reason written into the suspension
  };
  // A sync was skipped because its lock stayed held elsewhere through every attempt.
  struct SyncSkipped {
    std::string asset;
    std::string sync_ref;
  };
  std::variant<EvaluationFailed, Suspended, SyncSkipped> variant;

  const std::string& asset() const;
  // The message posted: "[vesk] Asset `{}` evaluation failed: {}", "[vesk] Asset `{}` suspended:
  // {}", "[vesk] Asset `{}` sync skipped: lock for ref `{}` unavailable after retries", the asset
  // first.
  std::string text() const;
};

}  // namespace vesk::runtime::notify
