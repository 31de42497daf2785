#pragma once

#include <expected>
#include <string>

#include "platform/http/client.h"
#include "platform/http/message.h"
#include "runtime/warehouse/connection_error.h"

namespace vesk::runtime::warehouse::bigquery {

// Sends one request with `agent` and returns the body of its answer. Every failure is Http: the
// HTTP client's description ("http status: 403" for an error status, whose body is not read;
// "request stopped" for a request `interruption` ended), or, for a body longer than the client's
// limit, "json: {}" with that description, since such a body is not JSON that can be read.
std::expected<std::string, ConnectionError> send(
    const platform::http::Client& agent, const platform::http::Request& request,
    const platform::http::Interruption& interruption = {});

// Http "json: {}" with a JSON reader's description: an answer that is not JSON text.
ConnectionError json_error(const std::string& description);

}  // namespace vesk::runtime::warehouse::bigquery
