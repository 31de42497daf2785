#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/storage/storage_error.h"
#include "runtime/storage/suspended_info.h"
#include "runtime/storage/suspended_store.h"

namespace vesk::test_support {

// Suspensions kept in memory, with switches that make each operation fail the way a store can
// ("I/O error: {}"), and a count of the `exists` questions asked. Safe from several threads.
class MemorySuspendedStore final : public runtime::storage::SuspendedStore {
 public:
  using Info = runtime::storage::SuspendedInfo;
  using StorageError = runtime::storage::StorageError;

  std::string debug_text() const override { return "MemorySuspendedStore"; }

  std::expected<void, StorageError> write(const Info& info) const override {
    std::lock_guard lock(mu_);
    if (fail_write_) return std::unexpected(failure("disk full"));
    records_.insert_or_assign(info.asset_name, info);
    return {};
  }
  std::expected<std::optional<Info>, StorageError> read(std::string_view asset) const override {
    std::lock_guard lock(mu_);
    const auto found = records_.find(std::string(asset));
    if (found == records_.end()) return std::nullopt;
    return found->second;
  }
  std::expected<void, StorageError> remove(std::string_view asset) const override {
    std::lock_guard lock(mu_);
    if (fail_remove_) return std::unexpected(failure("permission denied"));
    records_.erase(std::string(asset));
    return {};
  }
  std::expected<bool, StorageError> exists(std::string_view asset) const override {
    std::lock_guard lock(mu_);
    ++exists_calls_;
    if (fail_exists_) return std::unexpected(failure("bucket unreachable"));
    return records_.contains(std::string(asset));
  }

  // Test side: the stored record of `asset`, and the switches.
  std::optional<Info> record(const std::string& asset) const {
    std::lock_guard lock(mu_);
    const auto found = records_.find(asset);
    if (found == records_.end()) return std::nullopt;
    return found->second;
  }
  void fail_write(bool fail) { set(fail_write_, fail); }
  void fail_remove(bool fail) { set(fail_remove_, fail); }
  void fail_exists(bool fail) { set(fail_exists_, fail); }
  std::size_t exists_calls() const {
    std::lock_guard lock(mu_);
    return exists_calls_;
  }

 private:
  static StorageError failure(const char* text) { return StorageError{StorageError::Io{text}}; }
  void set(bool& flag, bool value) {
    std::lock_guard lock(mu_);
    flag = value;
  }

  mutable std::mutex mu_;
  mutable std::map<std::string, Info> records_;  // guarded by mu_
  mutable std::size_t exists_calls_ = 0;         // guarded by mu_
  bool fail_write_ = false;                      // guarded by mu_
  bool fail_remove_ = false;                     // guarded by mu_
  bool fail_exists_ = false;                     // guarded by mu_
};

}  // namespace vesk::test_support
