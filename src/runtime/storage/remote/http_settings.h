#pragma once

#include "platform/http/client.h"

namespace vesk::runtime::storage::remote {

// The HTTP settings of both object-store clients: every status is handed back (404 and 412 are
// answers here, not failures), a connection must be made within 10 seconds, and a request that
// takes longer than 5 minutes fails, so a store that stops answering cannot hold a sync or a
// serve task for ever.
platform::http::Settings object_store_http_settings();

// The HTTP settings of a cloud machine's metadata service: off such a machine its address does
// not answer at all, so a connection must be made within 1 second, and the whole request within
// 5; every status is handed back.
platform::http::Settings metadata_service_http_settings();

}  // namespace vesk::runtime::storage::remote
