#include "runtime/serve/reconciler/cache_flusher.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/os/atomic_file.h"

namespace vesk::runtime::serve::reconciler {
namespace {

constexpr std::chrono::seconds flush_every{1};

}  // namespace

CacheFlusher::CacheFlusher() : thread_([this](std::stop_token stop) { run(std::move(stop)); }) {}

CacheFlusher::~CacheFlusher() {
  thread_.request_stop();
  thread_.join();
  flush_pending();
}

void CacheFlusher::written(const std::filesystem::path& dir) {
  const std::lock_guard lock(mutex_);
  if (std::find(pending_.begin(), pending_.end(), dir) == pending_.end()) pending_.push_back(dir);
}

void CacheFlusher::run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, stop, flush_every, [] { return false; });
    }
    flush_pending();
  }
}

void CacheFlusher::flush_pending() {
  std::vector<std::filesystem::path> dirs;
  {
    const std::lock_guard lock(mutex_);
    dirs.swap(pending_);
  }
  // Directories on one file system are forced by the first call; the others find little to do.
  // A failure leaves the files to the system's own write-back, as for any file not forced.
  for (const std::filesystem::path& dir : dirs) (void)platform::os::flush_file_system(dir);
}

}  // namespace vesk::runtime::serve::reconciler
