#pragma once

#include <chrono>
#include <expected>
#include <stop_token>
#include <string_view>

#include "runtime/dbt/cloud/api_records.h"
#include "runtime/dbt/cloud/credentials.h"
#include "runtime/dbt/cloud/dbt_cloud_error.h"

namespace vesk::runtime::dbt::cloud {

// The time limits of every dbt Cloud request. A request past either fails with
// DbtCloudError::Request, so that a silent server cannot hold a compile or a sync forever.
struct RequestLimits {
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(10);  // TLS handshake included
  std::chrono::milliseconds timeout = std::chrono::seconds(30);          // the whole exchange
};

// The REST interface, version 2. Every request is one GET to "https://{host}/api/v2/accounts/{id}/
// ..." with the headers "Authorization: Token {token}" and "Content-Type: application/json", made
// with a client of its own that follows redirects, trusts the system store and "SSL_CERT_FILE",
// and takes its proxy from the environment. No response, or a status of 400 to 599, gives
// Request with the client's text ("http status: 401"); a body past 10 MiB, not JSON, or not of the
// expected shape gives UnexpectedResponse ("json: {}" around the JSON reader's message).
//
// A listing is read whole: the first request is the listing's path alone; while the answers'
// "extra"."pagination" counts more items ("total_count") than have been read, the next page is
// asked for with "limit=100&offset={items read so far}" added to the query. An answer without
// that pagination is the only page. A listing that would otherwise be asked for again and again
// fails with UnexpectedResponse instead:
//  - a page that holds no items while more are counted: "the page of '{path}' holds no items
//    while its total_count is {}";
//  - a page that holds items, but only ones read before (by their "id"), such as the first page
//    again: "the page of '{path}' holds only items read before";
//  - a listing that counts more items once as many as its first answer counted have been read, as
//    one that grows with every page does: "the listing of '{listing}' has grown past the {} items
//    its first page counted: its total_count is {} after {} were read".
// Once `stop` is requested, the request under way ends within about a second and no other is
// sent: request_stopped(). These calls block: from async code, run them on the pool for blocking
// calls.

// The failure of a listing that its caller's stop ended, or kept from sending a request: Request
// with the HTTP client's text for a stopped request ("request stopped").
DbtCloudError request_stopped();

// The jobs request: read_token with the path, then the account's job listing ("/jobs/").
std::expected<JobsResponse, DbtCloudError> fetch_jobs(std::string_view credentials_file,
                                                      const RequestLimits& limits = {},
                                                      const std::stop_token& stop = {});

// The account's runs in progress ("/runs/?status=3").
std::expected<RunsResponse, DbtCloudError> fetch_runs_in_progress(const Credentials& credentials,
                                                                  const RequestLimits& limits = {},
                                                                  const std::stop_token& stop = {});

}  // namespace vesk::runtime::dbt::cloud
