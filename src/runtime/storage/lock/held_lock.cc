/*
 * Gives the lock back when the guard is destroyed; a destructor has no result to return, so a
 * failed release ends in the log.
 */
#include "runtime/storage/lock/held_lock.h"

#include <string>

#include "platform/log/logger.h"

namespace vesk::runtime::storage::lock {

HeldLock::~HeldLock() {
  auto released = lock_.release(asset_name_, holder_id_);
  if (!released) {
    const std::string address = lock_.address(asset_name_);
    platform::log::warn(
        log_target_, "failed to release sync lock",
        {{"asset_name", asset_name_}, {"lock", address}, {"error", released.error()}});
  }
}

}  // namespace vesk::runtime::storage::lock
