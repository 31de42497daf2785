// Lock requests that the bucket does not answer, through the store over an in-memory client: what
// is read back, what is remembered, when the remembered locks go, and how long they are waited
// for. The monotonic clock is a fake that the pauses step.
#include "runtime/storage/remote/unanswered_locks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/log/filter.h"
#include "platform/log/logger.h"
#include "platform/time/fake_monotonic_clock.h"
#include "runtime/storage/lock/lock_info.h"
#include "runtime/storage/remote/remote_object_store.h"
#include "runtime/storage/remote/request_deadline.h"
#include "support/frozen_clock.h"
#include "support/memory_object_client.h"

namespace vesk::runtime::storage::remote {
namespace {

using namespace std::chrono_literals;
using platform::time::MonoTime;
using test_support::FrozenClock;
using test_support::MemoryObjectClient;
using Call = MemoryObjectClient::Call;
using Hook = MemoryObjectClient::Hook;

constexpr std::uint64_t now_secs = 1'700'000'000;
const char* const lock_a = "team/locks/a.lock";
const char* const lock_b = "team/locks/b.lock";
const std::string create_a = std::string("create ") + lock_a;
const std::string get_a = std::string("get ") + lock_a;
const std::string delete_a = std::string("delete_if ") + lock_a;

std::string lock_text(const std::string& holder) {
  return *lock::write_compact(lock::LockInfo{holder, now_secs, 3600});
}

ClientError stalled() {
  return ClientError::unanswered(
      "GCS POST of 'team/locks/a.lock' in bucket 'state' failed: no data sent or received for 15 "
      "seconds");
}

ClientError turned_away() {
  return ClientError{ClientError::TryLater{
      "GCS DELETE of 'team/locks/a.lock' in bucket 'state' failed with status 429"}};
}

ClientError server_error() {
  return ClientError::of_status(
      503, "GCS DELETE of 'team/locks/a.lock' in bucket 'state' failed with status 503");
}

const std::string stalled_text =
    "I/O error: GCS POST of 'team/locks/a.lock' in bucket 'state' failed: no data sent or "
    "received for 15 seconds";

// A hook that fails the `nth` call (from 1) of each op it names with the error given for it.
Hook failing(std::map<std::string, std::pair<int, ClientError>> failures) {
  auto seen = std::make_shared<std::map<std::string, int>>();
  return [=](const Call& call) -> std::optional<ClientError> {
    const int nth = ++(*seen)[call.op];
    auto at = failures.find(call.op);
    if (at != failures.end() && at->second.first == nth) return at->second.second;
    return std::nullopt;
  };
}

// A hook that fails every call of `op` unanswered.
Hook always_stalled(std::string op) {
  return [op](const Call& call) -> std::optional<ClientError> {
    if (call.op == op) return stalled();
    return std::nullopt;
  };
}

// How long after its instant a pause ends, as a real one always does a little.
constexpr std::chrono::microseconds pause_overrun{100};

struct Fixture {
  FrozenClock clock{platform::time::SysTime(std::chrono::seconds(now_secs))};
  platform::time::FakeMonotonicClock mono;
  // Each pause steps the clock to a moment after its end; recorded as the seconds from the
  // fixture's start to the instant asked for, to the hundredth (the overruns add up to less).
  std::vector<double> pauses;
  MonoTime began = mono.now();
  std::shared_ptr<UnansweredLocks> unanswered =
      std::make_shared<UnansweredLocks>(mono, [this](MonoTime until, const std::stop_token& stop) {
        if (stop.stop_requested()) return;
        pauses.push_back(std::round(std::chrono::duration<double>(until - began).count() * 100) /
                         100);
        if (during_pause) during_pause();
        if (!stop.stop_requested()) mono.advance_to(until + pause_overrun);
      });
  // Runs at each pause before the clock moves, as a Ctrl-C typed meanwhile would.
  std::function<void()> during_pause;
  std::shared_ptr<MemoryObjectClient> client = std::make_shared<MemoryObjectClient>();
  // The client's own stop, which the store hands to the pauses of its releases.
  std::stop_source client_stop;
  RemoteObjectStore store{"team", client, clock, unanswered, client_stop.get_token()};

  Fixture() = default;
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;

  std::vector<std::string> ops() const {
    std::vector<std::string> names;
    for (const Call& call : client->calls()) names.push_back(call.op + " " + call.path);
    return names;
  }
  std::optional<std::string> holder(const char* key = lock_a) const {
    auto body = client->body_of(key);
    if (!body) return std::nullopt;
    return lock::holder_of(*body).value_or("unparsable");
  }
  // How many locks are remembered for release, counted without a request.
  std::size_t remembered() const { return unanswered->release_all(*client, mono.now() - 1h); }
  double seconds() const { return std::chrono::duration<double>(mono.now() - began).count(); }
};

std::string outcome(const std::expected<bool, StorageError>& acquired) {
  if (!acquired) return acquired.error().to_string();
  return *acquired ? "acquired" : "held elsewhere";
}

std::string outcome(const std::expected<void, StorageError>& released) {
  return released ? "released" : released.error().to_string();
}

// An acquire (a free lock, or one a peer holds) or a release (of the holder's lock) whose request
// goes unanswered.
TEST(UnansweredLocks, AnUnansweredRequestIsReadBackAndItsHolderRemembered) {
  struct Row {
    const char* name;
    bool release;      // else acquire
    const char* peer;  // the holder of a lock that stands before the request, if any
    Hook before;
    Hook lose_answer;
    const char* outcome;
    std::optional<std::string> holder_after;
    std::vector<std::string> ops;
    std::size_t remembered;  // for a round; a held lock is not
    std::vector<double> pauses;
  };
  const char* const stalled_io = stalled_text.c_str();
  const Row rows[] = {
      {"create_carried_out",
       false,
       nullptr,
       nullptr,
       failing({{"create", {1, stalled()}}}),
       "acquired",
       "me",
       {create_a, get_a},
       0,
       {}},
      // The create may still reach the bucket: the holder is remembered.
      {"create_not_carried_out",
       false,
       nullptr,
       failing({{"create", {1, stalled()}}}),
       nullptr,
       stalled_io,
       std::nullopt,
       {create_a, get_a},
       1,
       {}},
      {"create_and_read_back_unanswered",
       false,
       nullptr,
       failing({{"get", {1, stalled()}}}),
       failing({{"create", {1, stalled()}}}),
       stalled_io,
       "me",
       {create_a, get_a},
       1,
       {}},
      // The refusal was lost: the peer's live lock answers as a refusal does.
      {"create_refused_unanswered",
       false,
       "peer",
       failing({{"create", {1, stalled()}}}),
       nullptr,
       "held elsewhere",
       "peer",
       {create_a, get_a, get_a},
       1,
       {}},
      {"create_refused_is_not_read_back",
       false,
       nullptr,
       failing({{"create", {1, ClientError::failed("status 403")}}}),
       nullptr,
       "I/O error: status 403",
       std::nullopt,
       {create_a},
       0,
       {}},
      {"delete_carried_out",
       true,
       nullptr,
       nullptr,
       failing({{"delete_if", {1, stalled()}}}),
       "released",
       std::nullopt,
       {get_a, delete_a, get_a},
       0,
       {}},
      // Tried again after half a second.
      {"delete_not_carried_out",
       true,
       nullptr,
       failing({{"delete_if", {1, stalled()}}}),
       nullptr,
       "released",
       std::nullopt,
       {get_a, delete_a, get_a, get_a, delete_a},
       0,
       {0.5}},
      {"delete_and_read_back_unanswered",
       true,
       nullptr,
       failing({{"delete_if", {1, stalled()}}, {"get", {2, stalled()}}}),
       nullptr,
       "released",
       std::nullopt,
       {get_a, delete_a, get_a, get_a, delete_a},
       0,
       {0.5}},
      {"read_unanswered",
       true,
       nullptr,
       failing({{"get", {1, stalled()}}}),
       nullptr,
       "released",
       std::nullopt,
       {get_a, get_a, delete_a},
       0,
       {0.5}},
      // Four tries, then remembered.
      {"delete_never_carried_out",
       true,
       nullptr,
       always_stalled("delete_if"),
       nullptr,
       stalled_io,
       "me",
       {get_a, delete_a, get_a, get_a, delete_a, get_a, get_a, delete_a, get_a, get_a, delete_a,
        get_a},
       1,
       {0.5, 1.5, 3.5}},
      {"delete_refused",
       true,
       nullptr,
       failing({{"delete_if", {1, ClientError::failed("status 403")}}}),
       nullptr,
       "I/O error: status 403",
       "me",
       {get_a, delete_a},
       0,
       {}},
      // The bucket asks for it again later: nothing was deleted, so nothing is read back.
      {"delete_turned_away",
       true,
       nullptr,
       failing({{"delete_if", {1, turned_away()}}}),
       nullptr,
       "released",
       std::nullopt,
       {get_a, delete_a, get_a, delete_a},
       0,
       {0.5}},
      {"read_turned_away",
       true,
       nullptr,
       failing({{"get", {1, turned_away()}}}),
       nullptr,
       "released",
       std::nullopt,
       {get_a, get_a, delete_a},
       0,
       {0.5}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fixture f;
    if (row.release) f.client->store(lock_a, lock_text("me"));
    if (row.peer != nullptr) f.client->store(lock_a, lock_text(row.peer));
    f.client->set_hook(row.before);
    f.client->set_answer_hook(row.lose_answer);
    EXPECT_EQ(row.release ? outcome(f.store.release("a", "me"))
                          : outcome(f.store.acquire("a", lock::LockTtl(60), "me")),
              row.outcome);
    EXPECT_EQ(f.holder(), row.holder_after);
    EXPECT_EQ(f.ops(), row.ops);
    EXPECT_EQ(f.remembered(), row.remembered);
    EXPECT_EQ(f.pauses, row.pauses);
  }
}

// A bucket that takes its stall limit to fail each request is not asked again by the release:
// the lock is left to the rounds.
TEST(UnansweredLocks, AStallingBucketIsNotAskedAgainByTheRelease) {
  Fixture f;
  f.client->store(lock_a, lock_text("me"));
  f.client->set_hook([&](const Call& call) -> std::optional<ClientError> {
    if (call.op != "delete_if") return std::nullopt;
    f.mono.advance(object_store_stall_limit);
    return stalled();
  });
  EXPECT_EQ(outcome(f.store.release("a", "me")), stalled_text);
  EXPECT_EQ(f.ops(), (std::vector<std::string>{get_a, delete_a, get_a}));
  EXPECT_TRUE(f.pauses.empty());
  EXPECT_EQ(f.remembered(), 1u);
}

// Leaves the holder `holder` of the lock `name` remembered: its create was carried out, and
// neither its answer nor the read-back came.
void leave_unanswered(Fixture& f, const std::string& name, const std::string& holder) {
  f.client->set_answer_hook(failing({{"create", {1, stalled()}}}));
  f.client->set_hook(failing({{"get", {1, stalled()}}}));
  ASSERT_FALSE(f.store.acquire(name, lock::LockTtl(60), holder));
  f.client->set_answer_hook(nullptr);
  f.client->set_hook(nullptr);
  f.client->clear_calls();
}

// The next lock request that the bucket answers releases what was left; a leftover of the lock
// asked for goes before it is read, so that it does not stand in its way. The holder stays
// remembered until a release after its window finds nothing of it.
TEST(UnansweredLocks, LeftLocksGoWithTheNextAnsweredRequest) {
  Fixture f;
  leave_unanswered(f, "a", "me");
  ASSERT_EQ(f.holder(), "me");
  EXPECT_EQ(f.store.acquire("a", lock::LockTtl(60), "next"), true);
  EXPECT_EQ(f.holder(), "next");
  EXPECT_EQ(f.ops(), (std::vector<std::string>{create_a, get_a, delete_a, get_a, create_a}));
  EXPECT_EQ(f.remembered(), 1u);
  f.mono.advance(late_request_window);
  EXPECT_EQ(f.unanswered->release_all(*f.client, std::nullopt), 0u);
  EXPECT_EQ(f.holder(), "next");  // another holder's lock is not this holder's

  // Another lock's answered release releases it too, through a copy of the store.
  Fixture g;
  leave_unanswered(g, "a", "me");
  const RemoteObjectStore copy = g.store;
  g.client->store(lock_b, lock_text("other"));
  EXPECT_EQ(outcome(copy.release("b", "me")), "released");
  EXPECT_EQ(g.holder(), std::nullopt);
  EXPECT_EQ(g.holder(lock_b), "other");

  // A request that goes unanswered is no chance: nothing else is asked.
  Fixture h;
  leave_unanswered(h, "a", "me");
  h.client->set_hook(failing({{"create", {1, stalled()}}, {"get", {1, stalled()}}}));
  EXPECT_FALSE(h.store.acquire("b", lock::LockTtl(60), "me"));
  EXPECT_EQ(h.ops(), (std::vector<std::string>{std::string("create ") + lock_b,
                                               std::string("get ") + lock_b}));
  EXPECT_EQ(h.remembered(), 2u);
}

TEST(UnansweredLocks, ARoundEndsWhenTheBucketStopsAnswering) {
  Fixture f;
  leave_unanswered(f, "a", "me");
  leave_unanswered(f, "b", "me");
  EXPECT_EQ(f.remembered(), 2u);
  EXPECT_TRUE(f.ops().empty());  // a round past its start_by asks nothing

  f.client->set_hook(failing({{"get", {1, stalled()}}}));
  EXPECT_EQ(f.unanswered->release_all(*f.client, std::nullopt), 2u);
  EXPECT_EQ(f.ops(), std::vector<std::string>{get_a});
}

// The one-shot sync's wait: a create whose read-back found nothing reaches the bucket later; the
// rounds release its lock as soon as it appears, and stop once the window has passed with
// nothing of it found.
TEST(UnansweredLocks, SettlingWaitsOutTheWindowOfALateCreate) {
  Fixture f;
  f.client->set_hook(failing({{"create", {1, stalled()}}}));
  ASSERT_EQ(outcome(f.store.acquire("a", lock::LockTtl(60), "me")), stalled_text);
  f.client->set_hook([&](const Call& call) -> std::optional<ClientError> {
    // The create, held in the network, lands before the third read (after the second pause).
    if (call.op == "get" && f.pauses.size() == 2) f.client->store(lock_a, lock_text("me"));
    return std::nullopt;
  });
  f.client->clear_calls();
  EXPECT_EQ(f.store.release_unanswered(std::nullopt, {}), 0u);
  EXPECT_EQ(f.holder(), std::nullopt);
  // Back-offs of 1, 2, 4 and then 5 seconds, and one round as the window ends.
  EXPECT_EQ(f.pauses, (std::vector<double>{1, 3, 7, 12, 17, 22, 27, 30}));
  EXPECT_EQ(f.ops(), (std::vector<std::string>{get_a, get_a, get_a, delete_a, get_a, get_a, get_a,
                                               get_a, get_a, get_a}));
}

// Serve's end: no round starts after its start, and the last one starts then; a bucket that
// stays silent leaves the lock.
TEST(UnansweredLocks, SettlingStopsAtItsStart) {
  Fixture f;
  leave_unanswered(f, "a", "me");
  f.client->set_hook(always_stalled("get"));
  EXPECT_EQ(f.store.release_unanswered(f.mono.now() + 10s, {}), 1u);
  EXPECT_EQ(f.pauses, (std::vector<double>{1, 3, 7, 10}));
  EXPECT_EQ(f.ops().size(), 5u);
}

// The holder's release that keeps failing for a reason that may pass is tried with a growing
// back-off until 30 seconds after its first try, the last try then, fenced as every release:
// seven 503s in a row (about seven seconds) leave nothing, and so does an outage that ends
// before the 30 seconds do; a longer one leaves the lock, which the holder's record says when it
// expires.
TEST(UnansweredLocks, AFailingReleaseIsTriedForTheWindowOfALateRequest) {
  // A hook that fails the first `n` calls of `op` with `error`.
  const auto first = [](int n, std::string op, ClientError error) -> Hook {
    auto seen = std::make_shared<int>(0);
    return [=](const Call& call) -> std::optional<ClientError> {
      if (call.op == op && ++*seen <= n) return error;
      return std::nullopt;
    };
  };
  struct Row {
    const char* name;
    Hook hook;
    std::optional<std::string> holder_after;
    std::vector<double> pauses;  // the release's three, then the rounds'
    std::size_t deletes;
    // When set, `hook` is none and every delete is answered 503 until this many seconds after
    // the first try.
    std::optional<double> bucket_back_at = std::nullopt;
  };
  const Row rows[] = {
      {"seven_503s",
       first(7, "delete_if", stalled()),
       std::nullopt,
       {0.5, 1.5, 3.5, 4.5, 6.5, 10.5},
       8},
      {"seven_429s",
       first(7, "delete_if", turned_away()),
       std::nullopt,
       {0.5, 1.5, 3.5, 4.5, 6.5, 10.5},
       8},
      // Four 503s on the reads, then four on the deletes.
      {"reads_and_deletes_failing",
       [reads = first(4, "get", stalled()), deletes = first(4, "delete_if", stalled())](
           const Call& call) { return call.op == "get" ? reads(call) : deletes(call); },
       std::nullopt,
       {0.5, 1.5, 3.5, 4.5, 6.5, 10.5, 15.5},
       5},
      {"outage_ending_before_the_last_try",
       nullptr,
       std::nullopt,
       {0.5, 1.5, 3.5, 4.5, 6.5, 10.5, 15.5, 20.5, 25.5, 30},
       12,
       28},
      {"outage",
       always_stalled("delete_if"),
       "me",
       {0.5, 1.5, 3.5, 4.5, 6.5, 10.5, 15.5, 20.5, 25.5, 30},
       12},
      {"outage_of_every_request",
       always_stalled("get"),
       "me",
       {0.5, 1.5, 3.5, 4.5, 6.5, 10.5, 15.5, 20.5, 25.5, 30},
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fixture f;
    ASSERT_EQ(f.store.acquire("a", lock::LockTtl(60), "me"), true);
    f.client->set_hook(row.hook);
    if (row.bucket_back_at) {
      f.client->set_hook([&f, back_at = *row.bucket_back_at](const Call& call) {
        return call.op == "delete_if" && f.seconds() < back_at
                   ? std::optional<ClientError>(server_error())
                   : std::nullopt;
      });
    }
    EXPECT_FALSE(f.store.release("a", "me"));
    EXPECT_EQ(f.store.unanswered_settled_by(), f.began + late_request_window);
    // The lock still standing is not counted with those that late requests may have left: it
    // is named in an error of its own.
    EXPECT_EQ(f.store.release_unanswered(std::nullopt, {}), 0u);
    EXPECT_EQ(f.holder(), row.holder_after);
    EXPECT_EQ(f.pauses, row.pauses);
    const std::vector<std::string> ops = f.ops();
    EXPECT_EQ(static_cast<std::size_t>(std::count(ops.begin(), ops.end(), delete_a)), row.deletes);
    EXPECT_EQ(f.remembered(), row.holder_after ? 1u : 0u);
  }

  // A refusal is not tried again, nor waited for.
  Fixture g;
  ASSERT_EQ(g.store.acquire("a", lock::LockTtl(60), "me"), true);
  g.client->set_hook(failing({{"delete_if", {1, ClientError::failed("status 403")}}}));
  EXPECT_FALSE(g.store.release("a", "me"));
  EXPECT_EQ(g.store.unanswered_settled_by(), std::nullopt);
  EXPECT_EQ(g.holder(), "me");
}

// The wait of a create that went unanswered counts from the request, not from the client's
// giving up: a stalled create took the stall limit to fail, a slow one more than that, and its
// bytes last moved the stall limit before it failed.
TEST(UnansweredLocks, TheWindowOfALateCreateCountsFromTheRequest) {
  struct Row {
    const char* name;
    std::chrono::seconds took;  // until the create failed
    std::chrono::seconds window_end;
  };
  const Row rows[] = {
      {"cut_short", 0s, 30s},
      {"stalled", 15s, 30s},
      {"slow_to_connect_then_stalled", 20s, 35s},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fixture f;
    f.client->set_hook([&](const Call& call) -> std::optional<ClientError> {
      if (call.op != "create") return std::nullopt;
      f.mono.advance(row.took);
      return stalled();
    });
    ASSERT_EQ(outcome(f.store.acquire("a", lock::LockTtl(60), "me")), stalled_text);
    f.client->set_hook(nullptr);
    EXPECT_EQ(f.store.unanswered_settled_by(), f.began + row.window_end + 5s);
    EXPECT_EQ(f.store.release_unanswered(std::nullopt, {}), 0u);
    ASSERT_FALSE(f.pauses.empty());
    EXPECT_EQ(f.pauses.back(), std::chrono::duration<double>(row.window_end).count());
  }
}

// What settling says may be left: only locks that no release found gone since the last moment a
// late request could leave them.
TEST(UnansweredLocks, SettlingCountsOnlyLocksNotSeenGone) {
  struct Row {
    const char* name;
    std::chrono::seconds start_by;  // after the create
    Hook hook;                      // while settling
    std::size_t left;
  };
  const Row rows[] = {
      // Released at once, found gone at the window's end.
      {"gone_after_the_window", 40s, nullptr, 0},
      {"gone_but_the_window_still_open", 20s, nullptr, 1},
      {"not_answering", 40s, always_stalled("get"), 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fixture f;
    leave_unanswered(f, "a", "me");
    f.client->set_hook(row.hook);
    EXPECT_EQ(f.store.release_unanswered(f.began + row.start_by, {}), row.left);
    EXPECT_EQ(f.holder(), row.hook ? std::optional<std::string>("me") : std::nullopt);
  }
}

// A stop ends the rounds at once, between two of them or at a pause; a stop already made starts
// none.
TEST(UnansweredLocks, AStopEndsTheRounds) {
  Fixture f;
  f.client->store(lock_a, lock_text("me"));
  f.client->set_hook(always_stalled("delete_if"));
  ASSERT_FALSE(f.store.release("a", "me"));
  f.client->clear_calls();
  std::stop_source stop;
  int paused = 0;
  f.during_pause = [&] {
    if (++paused == 2) stop.request_stop();
  };
  EXPECT_EQ(f.store.release_unanswered(std::nullopt, stop.get_token()), 0u);
  EXPECT_EQ(f.ops(), (std::vector<std::string>{get_a, delete_a, get_a, get_a, delete_a, get_a}));
  EXPECT_NEAR(f.seconds(), 4.5, 0.01);
  EXPECT_EQ(f.holder(), "me");

  f.client->clear_calls();
  EXPECT_EQ(f.store.release_unanswered(std::nullopt, stop.get_token()), 0u);
  EXPECT_TRUE(f.ops().empty());
  EXPECT_EQ(f.remembered(), 1u);
}

// The client's stop (the one-shot sync's second Ctrl-C) ends the tries of the holder's release:
// its pause ends and no try follows. The holder's lock, which may well stand, is remembered as
// its own for settle() to name, whether the stop came between two tries or before the first
// request could go out.
TEST(UnansweredLocks, TheClientsStopEndsTheTriesOfARelease) {
  struct Row {
    const char* name;
    bool stopped_before;  // else at the first pause
    std::vector<std::string> ops;
    std::vector<double> pauses;
  };
  const Row rows[] = {
      {"between_two_tries", false, {get_a, delete_a, get_a}, {0.5}},
      {"before_the_release", true, {get_a}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fixture f;
    ASSERT_EQ(f.store.acquire("a", lock::LockTtl(60), "me"), true);
    f.client->clear_calls();
    f.client->set_hook([&](const Call& call) -> std::optional<ClientError> {
      // A stopped client sends nothing, as the real ones do.
      if (f.client_stop.stop_requested()) return not_sent_after_stop(call.op + " " + call.path);
      if (call.op == "delete_if") return stalled();
      return std::nullopt;
    });
    if (row.stopped_before) f.client_stop.request_stop();
    f.during_pause = [&] { f.client_stop.request_stop(); };
    EXPECT_FALSE(f.store.release("a", "me"));
    EXPECT_EQ(f.ops(), row.ops);
    EXPECT_EQ(f.pauses, row.pauses);
    EXPECT_EQ(f.holder(), "me");
    EXPECT_EQ(f.remembered(), 1u);
    // Named as the holder's own, not counted among the others.
    EXPECT_EQ(f.store.release_unanswered(std::nullopt, f.client_stop.get_token()), 0u);
  }
}

// What the log says of a holder's release that keeps failing: the warning promises a later try
// only while one is coming, and the error says the lock stays only when it was seen standing
// after the last delete that could have removed it. Each row's whole standard error is matched.
TEST(UnansweredLocks, TheLogSaysOnlyWhatIsKnown) {
  const std::string warned =
      "[^\n]* WARN sync lock release failed, tried again later lock=memory://team/locks/a\\.lock "
      "error=GCS [A-Z]+ of 'team/locks/a\\.lock' in bucket 'state' failed with status 503\n";
  const std::string stays =
      "[^\n]* ERROR sync lock not released, it stays until it expires "
      "lock=memory://team/locks/a\\.lock holder=me expires_at=2023-11-14T22:14:21\\+00:00\n";
  const std::string may_stay =
      "[^\n]* ERROR sync lock not released, it may stay until it expires "
      "lock=memory://team/locks/a\\.lock holder=me expires_at=2023-11-14T22:14:21\\+00:00\n";
  // A hook that fails every read from the `from`-th on with a server error.
  const auto reads_failing_from = [](int from) -> Hook {
    auto seen = std::make_shared<int>(0);
    return [=](const Call& call) -> std::optional<ClientError> {
      if (call.op == "get" && ++*seen >= from) {
        return ClientError::of_status(
            503, "GCS GET of 'team/locks/a.lock' in bucket 'state' failed with status 503");
      }
      return std::nullopt;
    };
  };
  const auto deletes_refused = [](const Call& call) -> std::optional<ClientError> {
    if (call.op == "delete_if") return server_error();
    return std::nullopt;
  };
  struct Row {
    const char* name;
    Hook before;
    Hook lose_answer;
    bool forgo;  // the owner runs no round after the release
    std::string log;
  };
  // Each round that fails says so.
  const std::string rounds =
      "([^\n]* WARN failed to release sync lock that an earlier request left "
      "lock=memory://team/locks/a\\.lock error=[^\n]*\n)+";
  const Row rows[] = {
      // Each delete is refused, and the lock read back after it.
      {"deletes_refused", deletes_refused, nullptr, false, "^" + warned + rounds + stays + "$"},
      // The first delete is carried out but answered 503, and no read answers after it: the
      // lock is gone, which nothing has shown.
      {"delete_carried_out_reads_failing", reads_failing_from(2),
       failing({{"delete_if", {1, server_error()}}}), false,
       "^" + warned + rounds + may_stay + "$"},
      // The one-shot sync's second Ctrl-C: its wait is skipped, no round runs.
      {"deletes_refused_no_round_coming", deletes_refused, nullptr, true, "^" + stays + "$"},
      {"delete_carried_out_no_round_coming", reads_failing_from(2),
       failing({{"delete_if", {1, server_error()}}}), true, "^" + may_stay + "$"},
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EXIT(
        {
          platform::log::install(platform::log::Filter({{"", platform::log::LevelFilter::info}}),
                                 false);
          Fixture f;
          if (!f.store.acquire("a", lock::LockTtl(60), "me").value_or(false)) std::_Exit(2);
          f.client->set_hook(row.before);
          f.client->set_answer_hook(row.lose_answer);
          std::stop_source skipped;
          if (row.forgo) {
            f.store.forgo_later_rounds();
            skipped.request_stop();
          }
          if (f.store.release("a", "me")) std::_Exit(3);
          std::_Exit(f.store.release_unanswered(std::nullopt, skipped.get_token()) == 0 ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), row.log);
  }
}

// A holder keeps its id for every attempt at its lock: what is remembered of an earlier attempt
// never takes away the lock a later one took, and is released once the holder gives it up.
TEST(UnansweredLocks, AHeldLockIsNotReleasedByARound) {
  Fixture f;
  f.client->store(lock_a, lock_text("peer"));
  f.client->set_hook(failing({{"create", {1, stalled()}}}));
  ASSERT_EQ(f.store.acquire("a", lock::LockTtl(60), "me"), false);  // the peer's lock, read back
  f.client->set_hook(nullptr);
  f.client->erase(lock_a);
  ASSERT_EQ(f.store.acquire("a", lock::LockTtl(60), "me"), true);  // the next attempt
  f.client->store(lock_b, lock_text("other"));
  ASSERT_EQ(outcome(f.store.release("b", "other")), "released");  // a round
  EXPECT_EQ(f.holder(), "me");
  EXPECT_EQ(f.remembered(), 0u);

  ASSERT_EQ(outcome(f.store.release("a", "me")), "released");
  EXPECT_EQ(f.holder(), std::nullopt);
  EXPECT_EQ(f.remembered(), 1u);  // its window has not passed
  f.mono.advance(late_request_window);
  EXPECT_EQ(f.store.release_unanswered(std::nullopt, {}), 0u);
}

}  // namespace
}  // namespace vesk::runtime::storage::remote
