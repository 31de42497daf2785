#pragma once

#include <memory>

#include "runtime/storage/readiness_store.h"
#include "runtime/storage/suspended_store.h"
#include "runtime/storage/sync_lock.h"

namespace vesk::runtime::serve {

// The state stores that every controller of one serve run shares. Shared handles, because the
// controllers, their sync tasks and serve itself all hold them and none outlives the others by
// design; with a bucket backend the three point at one and the same store. The stores are safe to
// call from several threads at once.
struct BackendStores {
  std::shared_ptr<const storage::SyncLock> sync_lock;
  std::shared_ptr<const storage::SuspendedStore> suspended_store;
  std::shared_ptr<const storage::ReadinessStore> readiness_store;
};

}  // namespace vesk::runtime::serve
