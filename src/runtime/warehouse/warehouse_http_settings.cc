/*
 * Sets the two time limits that warehouse clients share and leaves every other setting at its
 * default.
 */
#include "runtime/warehouse/warehouse_http_settings.h"

namespace vesk::runtime::warehouse {

platform::http::Settings warehouse_http_settings() {
  platform::http::Settings settings;
  settings.connect_timeout = std::chrono::seconds(10);
  settings.stall_timeout = warehouse_stall_limit;
  return settings;
}

}  // namespace vesk::runtime::warehouse
