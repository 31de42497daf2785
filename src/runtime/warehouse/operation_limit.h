#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/http/client.h"
#include "platform/task/either_stop.h"
#include "runtime/duration/duration.h"
#include "runtime/google_auth/token_provider.h"
#include "runtime/warehouse/connection_error.h"

namespace vesk::runtime::warehouse {

// When the caller of an operation stops wanting its answer: at `deadline` (none: no deadline of
// its own), or once `stop` is requested, whichever comes first. A caller that gives a deadline
// lets the operation end its waits by then, so that work on the service can still be found and
// cancelled.
struct CallerLimit {
  std::stop_token stop;
  std::optional<std::chrono::steady_clock::time_point> deadline{};
};

// An answer that is on its way when a request is stopped is still read for this long, so that the
// work it names (a job, a statement handle) can be cancelled; and a request may overrun the time
// left by this much, so that an answer the service sends at the end of the wait it was asked for
// still arrives.
inline constexpr std::chrono::seconds answer_grace{1};
// An answer to the request that starts the work (a query, a statement, a load) that is on its way
// when the operation is abandoned is read for this long: it names the work to cancel.
inline constexpr std::chrono::seconds first_answer_grace{2};
// How long the cancel of abandoned work may take, the whole of it (a token, the request, its
// answer), whatever the operation's limit.
inline constexpr std::chrono::seconds cancel_limit{5};
// The time limit of one operation of a connection with `timeout`: the timeout, else the built-in
// hour (config::default_time_limit), never the project file's `defaultTimeout`: a compiled
// connection without a timeout of its own already has that one as its timeout when it is opened,
// so a connection comes here without one only from a dbt profile output that sets none. A timeout
// of zero sets no limit of the connection's own either (to Snowflake 0 means none): the hour too,
// so that the caller's own limit bounds the operation.
duration::Duration operation_time_limit(const std::optional<duration::Duration>& timeout);

// The time limit of one warehouse operation (a query, a statement, a load, with all its requests,
// polls and pages, and the tokens they carry), counted from the operation's start, together with
// what abandons it: the caller's deadline passing, the caller's stop, or an interrupt of the host.
//
// The host's interrupt reaches the operation the one way it reaches all running work
// (platform/process/host_interrupts.h): the constructor takes the token of the next interrupt
// announced, so an interrupt that comes after the operation's start abandons it, and one that came
// before does not. Every wait of the operation (its requests, its token, the pauses between its
// polls) ends by stop_token(), so an interrupt ends each of them within about a second.
//
// Made on the operation's thread at its start and used there only; it cannot move (the stop relay
// points into it).
class OperationLimit {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts now, with `limit` (a span too long for the clock is as long as it can count).
  OperationLimit(const duration::Duration& limit, const CallerLimit& caller = {});
  OperationLimit(const OperationLimit&) = delete;
  OperationLimit& operator=(const OperationLimit&) = delete;

  // The limit of the cancel of work that an operation left running, starting now: cancel_limit
  // for the whole cancel, its token included, with no answer grace on top of its requests; no
  // caller of its own, so abandoned only by an interrupt of the host that comes after this call.
  // Whatever ended the operation (its time, its caller, an interrupt), the next interrupt ends
  // the cancel at once.
  static OperationLimit for_cancel();

  // The time left until the earlier of the operation's deadline and its caller's; zero once it
  // has passed.
  std::chrono::nanoseconds left() const;
  // Whether the answer is no longer wanted: the caller's deadline passed, its stop came, or the
  // host was interrupted.
  bool abandoned() const;
  // Whether the operation may no longer wait: abandoned, or no time left.
  bool ended() const { return abandoned() || left() <= std::chrono::nanoseconds::zero(); }
  // Stopped once the operation is abandoned by a stop or an interrupt; deadlines stop nothing
  // (waits bound themselves by left()).
  std::stop_token stop_token() const { return stop_.token(); }

  // QueryFailed "query stopped before it finished" once abandoned, else QueryFailed "{what} did
  // not finish within {limit's text}".
  ConnectionError failure(std::string_view what) const;

  // The settings of one request: `base` with the whole exchange bounded to the time left plus
  // answer_grace (a cancel: the time left alone). An earlier bound of `base` stays.
  platform::http::Settings bound(platform::http::Settings base) const;
  // A request's interruption by the operation's stop, `grace` after it.
  platform::http::Interruption interruption(
      std::chrono::milliseconds grace = std::chrono::milliseconds::zero()) const;
  // How long a token may be waited for: as long as the operation may wait. Its fetch is sent
  // with the settings of bound() and ended by the same stop.
  google_auth::TokenWait token_wait() const;

 private:
  OperationLimit(const duration::Duration& limit, const CallerLimit& caller,
                 std::chrono::milliseconds overrun);

  std::string limit_text_;
  Clock::time_point deadline_;  // the earlier of the operation's and its caller's
  std::optional<Clock::time_point> caller_deadline_;
  std::chrono::milliseconds overrun_;  // how far a request may run past deadline_
  platform::task::EitherStop stop_;    // the caller's stop or the host's next interrupt
};

}  // namespace vesk::runtime::warehouse
