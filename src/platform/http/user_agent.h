#pragma once

#include <string_view>

namespace vesk::platform::http {

// "vesk-core/{version}", the version of the module as the build defines it. Every request of the
// client carries it: some services (a warehouse's SQL API among them) refuse a request without one.
std::string_view user_agent();

}  // namespace vesk::platform::http
