#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/http/client.h"
#include "platform/time/monotonic_clock.h"
#include "runtime/storage/remote/client_error.h"

namespace vesk::runtime::storage::remote {

// The instant by which every request of one object-store client must have ended
// (ObjectClient::end_requests_by). None at first; once set it only moves later, so that of
// several callers the latest deadline holds. Safe to read and set from several threads at once.
class RequestDeadline {
 public:
  void extend_to(platform::time::MonoTime deadline) const;

  // The deadline; none while none is set.
  std::optional<platform::time::MonoTime> at() const;

  // Whether a deadline is set and the monotonic clock has reached it: no request may start.
  bool passed() const;

  // The HTTP client to send one request with, taken just before the request starts: `http`
  // itself while no deadline is set, else a client sharing its connections whose whole exchange
  // must end by the deadline; none once the deadline has passed.
  std::optional<platform::http::Client> client_for(const platform::http::Client& http) const;

 private:
  // Whole milliseconds until the deadline (0 or less once it has passed); none while no deadline
  // is set.
  std::optional<std::chrono::milliseconds> time_left() const;

  static constexpr std::int64_t none = INT64_MAX;
  // Nanoseconds of the monotonic clock; `none` while no deadline is set.
  mutable std::atomic<std::int64_t> nanos_{none};
};

// The failure of a request kept from being sent because the deadline had passed, `request` naming
// it ("S3 GET of 'x' in bucket 'b'"): Failed, "{request} not sent: the time allowed for the
// bucket's requests has run out".
ClientError not_sent(std::string_view request);

// The failure of a request kept from being sent because its client was stopped (the stop of its
// settings), `request` naming it: Failed, "{request} not sent: its client was stopped".
ClientError not_sent_after_stop(std::string_view request);

}  // namespace vesk::runtime::storage::remote
