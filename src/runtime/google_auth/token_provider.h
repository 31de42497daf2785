#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "platform/time/clock.h"
#include "runtime/google_auth/google_token.h"

namespace vesk::runtime::google_auth {

// A token is renewed this long before it expires, so that no request carries one that runs out
// while it is under way.
inline constexpr std::chrono::minutes renew_before{5};

// How long a caller waits for a token: until `deadline` (none: no deadline of its own), or until
// `stop` is requested, whichever comes first.
struct TokenWait {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::stop_token stop;

  bool ended() const {
    return stop.stop_requested() || (deadline && std::chrono::steady_clock::now() >= *deadline);
  }
};

// The one keeper of Google access tokens, for every client of a Google API. Each token is kept
// under a key that names the credentials and the scope it was fetched with (the caller chooses
// keys; two keys never share a token), and reused until renew_before before its expiry; a token
// whose lifetime was not given is used once. When several callers need a token of one key at the
// same moment, one of them fetches it and the others wait for that fetch and share its outcome,
// failure included; a failure is never kept, so the next caller fetches again. `Error` is the
// failure of the caller's own fetch, handed back unchanged.
//
// Threads: any number of callers at once; no lock is held while a token is fetched.
template <typename Error>
class TokenProvider {
 public:
  using Fetch = std::function<std::expected<AccessToken, Error>()>;
  using Outcome = std::expected<std::string, Error>;

  // `clock` dates expiries; not owned, it must outlive the provider.
  explicit TokenProvider(const platform::time::Clock& clock) : clock_(&clock) {}
  TokenProvider(const TokenProvider&) = delete;
  TokenProvider& operator=(const TokenProvider&) = delete;

  // The token kept under `key` while it lasts, else the outcome of a fetch of it: one this caller
  // makes with `fetch` (blocking), or one another caller is making. nullopt when `wait` ended
  // first: while this caller waited for another's fetch, or before its own fetch started, or when
  // its own fetch failed after it ended (the failure is then put down to the caller's limit; a
  // caller waiting for that fetch then fetches anew itself). A token fetched after `wait` ended
  // is still returned, and kept. Nothing here ends a fetch under way: a caller whose fetch must
  // end with its wait ends it by `wait.stop` itself (its requests interrupted by that stop, and
  // bounded by the deadline).
  std::optional<Outcome> get(const std::string& key, const Fetch& fetch,
                             const TokenWait& wait = {}) const {
    std::unique_lock lock(mu_);
    while (true) {
      Entry& entry = entries_[key];
      if (entry.token && lasts(*entry.token)) return Outcome(entry.token->value);
      if (entry.flight) {
        const std::shared_ptr<Flight> flight = entry.flight;
        const auto landed = [&flight] { return flight->done; };
        const bool done = wait.deadline
                              ? landed_.wait_until(lock, wait.stop, *wait.deadline, landed)
                              : landed_.wait(lock, wait.stop, landed);
        if (!done) return std::nullopt;
        if (flight->outcome) return *flight->outcome;
        continue;  // its caller gave up on it: fetch anew
      }
      if (wait.ended()) return std::nullopt;
      return fetch_as_leader(lock, key, fetch, wait);
    }
  }

 private:
  // One fetch and the callers waiting for it. `outcome` is left empty when the fetching caller
  // gave up on its failure, so that the others fetch anew.
  struct Flight {
    bool done = false;               // guarded by mu_
    std::optional<Outcome> outcome;  // guarded by mu_
  };
  struct Entry {
    std::optional<AccessToken> token;  // kept only with an expiry
    std::shared_ptr<Flight> flight;    // the fetch under way, if any
  };

  // Lands the flight as given up, however the fetch ends, unless it landed with an outcome.
  class Landing {
   public:
    Landing(const TokenProvider& provider, std::shared_ptr<Flight> flight, const std::string& key)
        : provider_(provider), flight_(std::move(flight)), key_(key) {}
    Landing(const Landing&) = delete;
    Landing& operator=(const Landing&) = delete;
    ~Landing() {
      if (flight_->done) return;
      const std::lock_guard lock(provider_.mu_);
      land();
    }
    // REQUIRES: mu_ is held.
    void land() {
      flight_->done = true;
      provider_.entries_[key_].flight.reset();
      provider_.landed_.notify_all();
    }
    Flight& flight() { return *flight_; }

   private:
    const TokenProvider& provider_;
    std::shared_ptr<Flight> flight_;
    const std::string& key_;
  };

  // REQUIRES: `lock` holds mu_, and no fetch of `key` is under way. Returns with mu_ held.
  std::optional<Outcome> fetch_as_leader(std::unique_lock<std::mutex>& lock, const std::string& key,
                                         const Fetch& fetch, const TokenWait& wait) const {
    auto flight = std::make_shared<Flight>();
    entries_[key].flight = flight;
    Landing landing(*this, flight, key);
    lock.unlock();
    std::expected<AccessToken, Error> fetched = fetch();
    lock.lock();
    std::optional<Outcome> outcome;
    if (fetched) {
      Entry& entry = entries_[key];
      entry.token.reset();
      if (fetched->expires_at) entry.token = *fetched;
      outcome = Outcome(std::move(fetched->value));
    } else if (!wait.ended()) {
      outcome = Outcome(std::unexpected(std::move(fetched.error())));
    }
    landing.flight().outcome = outcome;
    landing.land();
    return outcome;
  }

  bool lasts(const AccessToken& token) const {
    return token.expires_at && clock_->now() < *token.expires_at - renew_before;
  }

  const platform::time::Clock* clock_;  // not owned
  mutable std::mutex mu_;
  mutable std::condition_variable_any landed_;
  mutable std::map<std::string, Entry, std::less<>> entries_;  // guarded by mu_
};

}  // namespace vesk::runtime::google_auth
