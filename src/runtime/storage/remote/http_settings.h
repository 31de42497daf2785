#pragma once

#include <chrono>

#include "platform/http/client.h"

namespace vesk::runtime::storage::remote {

// How long a request to an object store may go without a byte moving either way before the
// client gives up on it.
inline constexpr std::chrono::seconds object_store_stall_limit{15};

// The HTTP settings of both object-store clients: every status is handed back (404 and 412 are
// answers here, not failures), a connection must be made within 10 seconds, and a request that
// neither sends nor receives a byte for object_store_stall_limit fails, so a store that stops
// answering holds a sync, a serve task or serve's shutdown no longer than that; a large upload that
// keeps moving is never cut short.
platform::http::Settings object_store_http_settings();

// The HTTP settings of a cloud machine's metadata service: off such a machine its address does
// not answer at all, so a connection must be made within 1 second, and the whole request within
// 5; every status is handed back.
platform::http::Settings metadata_service_http_settings();

}  // namespace vesk::runtime::storage::remote
