/*
 * Renders a sync error as one line of text by visiting its variant with a function object that has
 * one overload per alternative. Most overloads put a fixed prefix before text the error already
 * carries; those wrapping a storage or environment error ask that error for its own text first.
 */
#include "runtime/sync/sync_error.h"

#include <fmt/format.h>

#include <variant>

namespace vesk::runtime::sync {
namespace {

// There is no catch-all overload, so a new alternative in the variant fails to compile until its
// text is added here.
struct Render {
  std::string operator()(const SyncError::SpecNotDefined& e) const {
    return fmt::format("sync spec not defined for asset '{}'", e.asset_name);
  }
  // An empty piece in a selection, as after the trailing comma of "pre,", reads "stage '' is not
  // defined in sync spec".
  std::string operator()(const SyncError::StageNotDefined& e) const {
    return fmt::format("stage '{}' is not defined in sync spec", e.stage);
  }
  std::string operator()(const SyncError::Spawn& e) const {
    return fmt::format("failed to spawn process: {}", e.text);
  }
  // Shares its prefix with LockStorageIo, so code that must tell the two apart has to look at the
  // variant, not the text.
  std::string operator()(const SyncError::Io& e) const {
    return fmt::format("I/O error: {}", e.message);
  }
  std::string operator()(const SyncError::ParseCompiledAsset& e) const {
    return fmt::format("failed to parse compiled asset: {}", e.text);
  }
  std::string operator()(const SyncError::Compile& e) const {
    return fmt::format("compile error: {}", e.message);
  }
  std::string operator()(const SyncError::DbtCloud& e) const {
    return fmt::format("dbt Cloud error: {}", e.text);
  }
  std::string operator()(const SyncError::Evaluate& e) const {
    return fmt::format("evaluate error: {}", e.text);
  }
  std::string operator()(const SyncError::ConnectionFailed& e) const {
    return fmt::format("connection error: {}", e.text);
  }
  std::string operator()(const SyncError::Serialization& e) const {
    return fmt::format("serialization error: {}", e.text);
  }
  std::string operator()(const SyncError::InvalidSyncType& e) const {
    return fmt::format("invalid sync_type: {}", e.sync_type);
  }
  std::string operator()(const SyncError::SubprocessEnv& e) const {
    return fmt::format("subprocess env resolution error: {}", e.error.to_string());
  }
  // Stage "run" with 30 seconds gives "sync step 'run' timed out after 30s"; a limit below one
  // second shows as 0s, because fractions are already gone.
  std::string operator()(const SyncError::StepTimeout& e) const {
    return fmt::format("sync step '{}' timed out after {}s", e.stage, e.seconds);
  }
  std::string operator()(const SyncError::LockNotAcquired& e) const {
    return fmt::format("failed to acquire sync lock for asset '{}'", e.asset_name);
  }
  std::string operator()(const SyncError::LockStorage& e) const {
    // Looks inside the wrapped error because only this kind gets the second prefix; the storage
    // error's own text follows unchanged either way.
    if (std::holds_alternative<storage::StorageError::UnknownBackendType>(e.error.variant)) {
      return fmt::format("lock storage error: I/O error: {}", e.error.to_string());
    }
    return fmt::format("lock storage error: {}", e.error.to_string());
  }
  std::string operator()(const SyncError::LockStorageIo& e) const {
    return fmt::format("I/O error: {}", e.error.to_string());
  }
};

}  // namespace

std::string SyncError::to_string() const { return std::visit(Render{}, variant); }

}  // namespace vesk::runtime::sync
