#pragma once

#include <curl/curl.h>

#include <expected>
#include <memory>

#include "platform/http/http_error.h"

namespace vesk::platform::http {

struct CurlCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistCleanup {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;
using CurlList = std::unique_ptr<curl_slist, SlistCleanup>;

// Runs curl_global_init once per process, on the first call; later calls return its outcome.
// Safe to call from several threads at once. Called before every request, so that importing the
// module sets nothing up.
std::expected<void, HttpError> ensure_curl_initialised();

// Appends one line to the list; false when libcurl could not allocate.
bool append(CurlList& list, const char* line);

}  // namespace vesk::platform::http
