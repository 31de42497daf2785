#include "platform/http/curl_handle.h"

#include <mutex>

namespace vesk::platform::http {

std::expected<void, HttpError> ensure_curl_initialised() {
  // libcurl's global state is process-wide by design; it is set up here and never torn down, since
  // other threads may still be making requests when the process ends.
  static std::once_flag once;
  static CURLcode outcome = CURLE_OK;
  std::call_once(once, [] { outcome = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (outcome != CURLE_OK) {
    return std::unexpected(HttpError{HttpError::Transport{curl_easy_strerror(outcome)}});
  }
  return {};
}

bool append(CurlList& list, const char* line) {
  // Returns the list's head: the existing one, or the new item when the list was empty. On failure
  // the existing list is left as it was.
  curl_slist* head = curl_slist_append(list.get(), line);
  if (head == nullptr) return false;
  if (!list) list.reset(head);
  return true;
}

}  // namespace vesk::platform::http
