#include "platform/http/handle_pool.h"

#include <utility>

namespace vesk::platform::http {

CurlHandle HandlePool::take() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      CurlHandle handle = std::move(idle_.back());
      idle_.pop_back();
      return handle;
    }
  }
  return CurlHandle(curl_easy_init());
}

void HandlePool::give_back(CurlHandle handle) {
  if (!handle) return;
  curl_easy_reset(handle.get());
  std::unique_lock lock(mutex_);
  if (idle_.size() >= max_idle) {
    lock.unlock();
    return;  // the handle and its connections are closed as it goes out of scope
  }
  idle_.push_back(std::move(handle));
}

}  // namespace vesk::platform::http
