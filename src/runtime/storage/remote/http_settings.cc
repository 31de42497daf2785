/*
 * Builds the HTTP limits for object stores and for the metadata service, each on top of the
 * platform's default settings.
 */
#include "runtime/storage/remote/http_settings.h"

#include <chrono>

namespace vesk::runtime::storage::remote {

platform::http::Settings object_store_http_settings() {
  using namespace std::chrono_literals;
  platform::http::Settings settings;
  settings.connect_timeout = 10s;
  settings.stall_timeout = object_store_stall_limit;
  settings.fail_on_status = false;
  return settings;
}

platform::http::Settings metadata_service_http_settings() {
  using namespace std::chrono_literals;
  platform::http::Settings settings;
  settings.connect_timeout = 1s;
  // Caps the whole exchange, connecting included; the object-store settings set no such cap, only
  // a stall limit.
  settings.timeout = 5s;
  settings.fail_on_status = false;
  return settings;
}

}  // namespace vesk::runtime::storage::remote
