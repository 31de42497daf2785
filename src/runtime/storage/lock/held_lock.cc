#include "runtime/storage/lock/held_lock.h"

#include "platform/log/logger.h"

namespace vesk::runtime::storage::lock {

HeldLock::~HeldLock() {
  auto released = lock_.release(asset_name_, holder_id_);
  if (!released) {
    platform::log::warn(log_target_, "failed to release sync lock",
                        {{"asset_name", asset_name_}, {"error", released.error()}});
  }
}

}  // namespace vesk::runtime::storage::lock
