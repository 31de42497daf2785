#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "runtime/storage/lock/sync_lock.h"

namespace vesk::runtime::storage::lock {

// A sync lock that this holder has acquired, released when the guard goes out of scope: on every
// way out of the work it guards, an exception included. The release is fenced by the holder id
// that acquired the lock, so a lock that expired and was taken over by someone else is left alone.
// A failed release is only logged: a WARN event "failed to release sync lock" with the fields
// `asset_name`, `lock` (SyncLock::address) and `error`, under `log_target` (the module that holds
// the lock).
class HeldLock {
 public:
  // `lock` is borrowed and must outlive the guard; `log_target` must outlive it too (a literal).
  HeldLock(const SyncLock& lock, std::string asset_name, std::string holder_id,
           std::string_view log_target)
      : lock_(lock),
        asset_name_(std::move(asset_name)),
        holder_id_(std::move(holder_id)),
        log_target_(log_target) {}
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  ~HeldLock();

 private:
  const SyncLock& lock_;
  std::string asset_name_;
  std::string holder_id_;
  std::string_view log_target_;
};

}  // namespace vesk::runtime::storage::lock
