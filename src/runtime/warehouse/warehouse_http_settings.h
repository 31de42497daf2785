#pragma once

#include <chrono>

#include "platform/http/client.h"

namespace vesk::runtime::warehouse {

// A warehouse's request that sends and receives nothing for this long has lost its connection.
inline constexpr std::chrono::seconds warehouse_stall_limit{60};

// The HTTP settings of the warehouse clients that speak HTTP, and of their token requests: a
// connection must be made within 10 seconds (proxy and TLS included) and a request fails once no
// byte has moved for warehouse_stall_limit, so that a dead connection never holds a worker for
// ever. No limit on the whole exchange: the time limits of queries are the service's and the
// caller's. Everything else as the client's defaults.
platform::http::Settings warehouse_http_settings();

}  // namespace vesk::runtime::warehouse
