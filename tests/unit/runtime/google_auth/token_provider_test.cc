#include "runtime/google_auth/token_provider.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "support/frozen_clock.h"
#include "support/proc_table.h"

namespace vesk::runtime::google_auth {
namespace {

using namespace std::chrono_literals;
using Provider = TokenProvider<std::string>;
using test_support::FrozenClock;

const platform::time::SysTime start{std::chrono::sys_days{std::chrono::year{2024} / 3 / 5}};

// The value of an outcome, its error's text, or "gave up".
std::string text_of(const std::optional<Provider::Outcome>& outcome) {
  if (!outcome) return "gave up";
  return *outcome ? **outcome : "error: " + outcome->error();
}

// A fetch that counts its calls and answers "token-{n}" lasting `lifetime` (none: not said).
struct CountingFetch {
  const FrozenClock& clock;
  std::optional<std::chrono::seconds> lifetime;
  std::atomic<int> calls{0};

  Provider::Fetch fetch() {
    return [this]() -> std::expected<AccessToken, std::string> {
      const int n = ++calls;
      AccessToken token{"token-" + std::to_string(n), std::nullopt};
      if (lifetime) token.expires_at = clock.now() + *lifetime;
      return token;
    };
  }
};

// A token is reused until five minutes before it expires, per key; one whose lifetime was not
// given, and a failure, are never kept.
TEST(TokenProvider, KeepsATokenUntilFiveMinutesBeforeItExpires) {
  FrozenClock clock(start);
  const Provider provider(clock);
  CountingFetch hour{clock, std::chrono::seconds(3600)};
  EXPECT_EQ(text_of(provider.get("a", hour.fetch())), "token-1");
  clock.advance(55min - 1s);
  EXPECT_EQ(text_of(provider.get("a", hour.fetch())), "token-1");
  // Another key names other credentials: it never gets this token.
  EXPECT_EQ(text_of(provider.get("b", hour.fetch())), "token-2");
  clock.advance(1s);
  EXPECT_EQ(text_of(provider.get("a", hour.fetch())), "token-3");
  EXPECT_EQ(hour.calls, 3);

  CountingFetch unsaid{clock, std::nullopt};
  EXPECT_EQ(text_of(provider.get("c", unsaid.fetch())), "token-1");
  EXPECT_EQ(text_of(provider.get("c", unsaid.fetch())), "token-2");

  int refused = 0;
  const Provider::Fetch refusing = [&]() -> std::expected<AccessToken, std::string> {
    ++refused;
    return std::unexpected("refused");
  };
  EXPECT_EQ(text_of(provider.get("d", refusing)), "error: refused");
  EXPECT_EQ(text_of(provider.get("d", refusing)), "error: refused");
  EXPECT_EQ(refused, 2);
  EXPECT_EQ(text_of(provider.get("d", hour.fetch())), "token-4");
}

// Starts `count` threads into `threads`, the i-th running `body(i)`; returns their kernel ids.
std::vector<pid_t> in_threads(std::vector<std::jthread>& threads, int count,
                              const std::function<void(int)>& body) {
  struct Started {
    explicit Started(int count) : ids(count), latch(count) {}
    std::vector<pid_t> ids;
    std::latch latch;
  };
  // Shared with the threads, which may still be counting down when the wait below ends.
  const auto started = std::make_shared<Started>(count);
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([started, body, i] {
      started->ids[i] = test_support::current_thread_id();
      started->latch.count_down();
      body(i);
    });
  }
  started->latch.wait();
  return started->ids;
}

// A fetch that blocks until released, so that callers line up behind it.
class HeldFetch {
 public:
  explicit HeldFetch(std::expected<AccessToken, std::string> answer) : answer_(std::move(answer)) {}

  Provider::Fetch fetch() {
    return [this] {
      std::unique_lock lock(mu_);
      ++calls_;
      started_.notify_all();
      released_cv_.wait(lock, [this] { return released_; });
      return answer_;
    };
  }
  void wait_started() {
    std::unique_lock lock(mu_);
    started_.wait(lock, [this] { return calls_ > 0; });
  }
  void release() {
    const std::lock_guard lock(mu_);
    released_ = true;
    released_cv_.notify_all();
  }
  int calls() {
    const std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  std::mutex mu_;
  std::condition_variable started_;
  std::condition_variable released_cv_;
  bool released_ = false;
  int calls_ = 0;
  std::expected<AccessToken, std::string> answer_;
};

// Callers that need a token of one key at the same moment share one fetch and its outcome, a
// failure included (nothing is kept: the token's lifetime is not said).
TEST(TokenProvider, CallersAtTheSameMomentShareOneFetch) {
  struct Row {
    const char* name;
    std::expected<AccessToken, std::string> answer;
    const char* outcome;
  };
  const Row rows[] = {
      {"token", AccessToken{"shared", std::nullopt}, "shared"},
      {"failure", std::unexpected(std::string("refused")), "error: refused"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FrozenClock clock(start);
    const Provider provider(clock);
    HeldFetch held(row.answer);
    constexpr int callers = 6;
    std::vector<std::string> outcomes(callers);
    {
      std::vector<std::jthread> threads;
      threads.emplace_back([&] { outcomes[0] = text_of(provider.get("k", held.fetch())); });
      held.wait_started();
      const std::vector<pid_t> waiters = in_threads(threads, callers - 1, [&](int i) {
        outcomes[i + 1] = text_of(provider.get("k", held.fetch()));
      });
      // Released once the others wait for the fetch; one that came late would fetch again.
      EXPECT_TRUE(test_support::eventually([&] { return test_support::threads_blocked(waiters); }));
      held.release();
    }
    EXPECT_EQ(held.calls(), 1);
    EXPECT_EQ(outcomes, std::vector<std::string>(callers, row.outcome));
  }
}

// A caller waiting for another's fetch stops waiting at its own deadline or stop. A caller whose
// own fetch fails after its wait ended gives up, and one waiting for that fetch fetches anew.
TEST(TokenProvider, WaitsEndWithTheirCallersLimits) {
  FrozenClock clock(start);
  const Provider provider(clock);
  HeldFetch held(AccessToken{"late", std::nullopt});
  std::string first;
  std::jthread leader([&] { first = text_of(provider.get("k", held.fetch())); });
  held.wait_started();
  CountingFetch unused{clock, std::nullopt};
  EXPECT_EQ(
      text_of(provider.get("k", unused.fetch(), {std::chrono::steady_clock::now() + 100ms, {}})),
      "gave up");
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(text_of(provider.get("k", unused.fetch(), {std::nullopt, stop.get_token()})),
            "gave up");
  EXPECT_EQ(unused.calls, 0);
  held.release();
  leader.join();
  EXPECT_EQ(first, "late");

  std::stop_source leader_stop;
  HeldFetch failing(std::unexpected(std::string("cut short")));
  std::string given_up;
  std::jthread stopped_leader([&] {
    given_up = text_of(provider.get("j", failing.fetch(), {std::nullopt, leader_stop.get_token()}));
  });
  failing.wait_started();
  CountingFetch fresh{clock, std::nullopt};
  std::string waiter;
  std::vector<std::jthread> waiting;
  const std::vector<pid_t> waiter_thread =
      in_threads(waiting, 1, [&](int) { waiter = text_of(provider.get("j", fresh.fetch())); });
  // Once the waiter waits for the failing fetch: one that came after it would fetch at once.
  EXPECT_TRUE(
      test_support::eventually([&] { return test_support::threads_blocked(waiter_thread); }));
  leader_stop.request_stop();
  failing.release();
  stopped_leader.join();
  waiting.clear();
  EXPECT_EQ(given_up, "gave up");
  EXPECT_EQ(waiter, "token-1");
  EXPECT_EQ(fresh.calls, 1);
}

}  // namespace
}  // namespace vesk::runtime::google_auth
