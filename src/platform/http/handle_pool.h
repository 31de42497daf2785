#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "platform/http/curl_handle.h"

namespace vesk::platform::http {

// The transfer handles of one client, kept between requests together with the connections that
// libcurl holds open in each of them, so that a later request to the same host, through the same
// proxy and with the same trusted certificates reuses a connection instead of opening a new one
// (and repeating the TLS handshake). A request takes a handle of its own, so requests that run at
// once never share one; thread-safe.
class HandlePool {
 public:
  // At most this many idle handles are kept; one given back beyond that is closed.
  static constexpr std::size_t max_idle = 8;

  // An idle handle, or a new one (null when libcurl could not make one). Every option of a handle
  // taken from the pool is at its default.
  CurlHandle take();
  // Takes the handle back after a transfer: its options are reset (so that it keeps no pointer
  // into the finished request), its open connections and caches are kept.
  void give_back(CurlHandle handle);

 private:
  std::mutex mutex_;
  std::vector<CurlHandle> idle_;  // guarded by mutex_
};

}  // namespace vesk::platform::http
