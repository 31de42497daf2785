// Lock requests that the bucket does not answer, through the store over an in-memory client: what
// is read back, what is remembered, when the remembered locks go, and how long they are waited
// for. The monotonic clock is a fake that the pauses step.
#include "runtime/storage/remote/unanswered_locks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/time/fake_monotonic_clock.h"
#include "runtime/storage/lock/lock_info.h"
#include "runtime/storage/remote/remote_object_store.h"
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

struct Fixture {
  FrozenClock clock{platform::time::SysTime(std::chrono::seconds(now_secs))};
  platform::time::FakeMonotonicClock mono;
  // Each pause steps the clock to its end; recorded as seconds since the fixture began.
  std::vector<double> pauses;
  MonoTime began = mono.now();
  std::shared_ptr<UnansweredLocks> unanswered =
      std::make_shared<UnansweredLocks>(mono, [this](MonoTime until) {
        pauses.push_back(std::chrono::duration<double>(until - began).count());
        mono.advance_to(until);
      });
  std::shared_ptr<MemoryObjectClient> client = std::make_shared<MemoryObjectClient>();
  RemoteObjectStore store{"team", client, clock, unanswered};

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
    // The create, held in the network, lands before the third read.
    if (call.op == "get" && f.seconds() == 3) f.client->store(lock_a, lock_text("me"));
    return std::nullopt;
  });
  f.client->clear_calls();
  EXPECT_EQ(f.store.release_unanswered(std::nullopt), 0u);
  EXPECT_EQ(f.holder(), std::nullopt);
  // Back-offs of 1, 2, 4 and then 5 seconds, and one round as the window ends.
  EXPECT_EQ(f.pauses, (std::vector<double>{1, 3, 7, 12, 17, 22, 27, 30}));
  EXPECT_EQ(f.ops(), (std::vector<std::string>{get_a, get_a, get_a, delete_a, get_a, get_a, get_a,
                                               get_a, get_a, get_a}));
}

// Serve's end: no round starts after its start; a bucket that stays silent leaves the lock.
TEST(UnansweredLocks, SettlingStopsAtItsStart) {
  Fixture f;
  leave_unanswered(f, "a", "me");
  f.client->set_hook(always_stalled("get"));
  EXPECT_EQ(f.store.release_unanswered(f.mono.now() + 10s), 1u);
  EXPECT_EQ(f.pauses, (std::vector<double>{1, 3, 7}));
  EXPECT_EQ(f.ops().size(), 4u);

  // A failed release gets rounds for a few seconds when no start is given.
  Fixture g;
  g.client->store(lock_a, lock_text("me"));
  g.client->set_hook(always_stalled("get"));
  ASSERT_FALSE(g.store.release("a", "me"));
  g.pauses.clear();
  EXPECT_EQ(g.store.release_unanswered(std::nullopt), 1u);
  EXPECT_EQ(g.pauses, (std::vector<double>{4.5, 6.5}));
  EXPECT_EQ(g.holder(), "me");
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
  EXPECT_EQ(f.store.release_unanswered(std::nullopt), 0u);
}

}  // namespace
}  // namespace vesk::runtime::storage::remote
