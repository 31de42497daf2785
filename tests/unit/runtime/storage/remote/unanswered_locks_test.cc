// Lock requests that the bucket does not answer, through the store over an in-memory client: what
// is read back, what is remembered, and when the remembered locks go.
#include "runtime/storage/remote/unanswered_locks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/time/monotonic_clock.h"
#include "runtime/storage/lock/lock_info.h"
#include "runtime/storage/remote/remote_object_store.h"
#include "support/frozen_clock.h"
#include "support/memory_object_client.h"

namespace vesk::runtime::storage::remote {
namespace {

using test_support::FrozenClock;
using test_support::MemoryObjectClient;
using Call = MemoryObjectClient::Call;
using Hook = MemoryObjectClient::Hook;

constexpr std::uint64_t now_secs = 1'700'000'000;
const char* const lock_a = "team/locks/a.lock";
const char* const lock_b = "team/locks/b.lock";

std::string lock_text(const std::string& holder) {
  return *lock::write_compact(lock::LockInfo{holder, now_secs, 3600});
}

ClientError stalled() {
  return ClientError::unanswered(
      "GCS POST of 'team/locks/a.lock' in bucket 'state' failed: no data sent or received for 15 "
      "seconds");
}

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

// Before the start of the round: counts what is remembered without a request.
std::optional<platform::time::MonoTime> already_past() {
  return platform::time::monotonic_clock().now() - std::chrono::hours(1);
}

struct Fixture {
  FrozenClock clock{platform::time::SysTime(std::chrono::seconds(now_secs))};
  std::shared_ptr<MemoryObjectClient> client = std::make_shared<MemoryObjectClient>();
  RemoteObjectStore store{"team", client, clock};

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
  std::size_t remembered() const { return store.release_unanswered(already_past()); }
};

std::string outcome(const std::expected<bool, StorageError>& acquired) {
  if (!acquired) return acquired.error().to_string();
  return *acquired ? "acquired" : "held elsewhere";
}

std::string outcome(const std::expected<void, StorageError>& released) {
  return released ? "released" : released.error().to_string();
}

const std::string stalled_text =
    "I/O error: GCS POST of 'team/locks/a.lock' in bucket 'state' failed: no data sent or "
    "received for 15 seconds";

// An acquire (a free lock) or a release (of the holder's lock) whose request goes unanswered.
TEST(UnansweredLocks, AnUnansweredRequestIsReadBack) {
  struct Row {
    const char* name;
    bool release;  // else acquire
    Hook before;
    Hook lose_answer;
    const char* outcome;
    std::optional<std::string> holder_after;
    std::vector<std::string> ops;
    std::size_t remembered;
  };
  const std::string create_a = std::string("create ") + lock_a;
  const std::string get_a = std::string("get ") + lock_a;
  const std::string delete_a = std::string("delete_if ") + lock_a;
  const char* const stalled_io = stalled_text.c_str();
  const Row rows[] = {
      {"create_carried_out",
       false,
       nullptr,
       failing({{"create", {1, stalled()}}}),
       "acquired",
       "me",
       {create_a, get_a},
       0},
      {"create_not_carried_out",
       false,
       failing({{"create", {1, stalled()}}}),
       nullptr,
       stalled_io,
       std::nullopt,
       {create_a, get_a},
       0},
      {"create_and_read_back_unanswered",
       false,
       failing({{"get", {1, stalled()}}}),
       failing({{"create", {1, stalled()}}}),
       stalled_io,
       "me",
       {create_a, get_a},
       1},
      {"create_refused_is_not_read_back",
       false,
       failing({{"create", {1, ClientError::failed("status 403")}}}),
       nullptr,
       "I/O error: status 403",
       std::nullopt,
       {create_a},
       0},
      {"delete_carried_out",
       true,
       nullptr,
       failing({{"delete_if", {1, stalled()}}}),
       "released",
       std::nullopt,
       {get_a, delete_a, get_a},
       0},
      {"delete_not_carried_out",
       true,
       failing({{"delete_if", {1, stalled()}}}),
       nullptr,
       stalled_io,
       "me",
       {get_a, delete_a, get_a},
       1},
      {"delete_and_read_back_unanswered",
       true,
       failing({{"delete_if", {1, stalled()}}, {"get", {2, stalled()}}}),
       nullptr,
       stalled_io,
       "me",
       {get_a, delete_a, get_a},
       1},
      {"read_unanswered",
       true,
       failing({{"get", {1, stalled()}}}),
       nullptr,
       stalled_io,
       "me",
       {get_a},
       1},
      {"delete_refused",
       true,
       failing({{"delete_if", {1, ClientError::failed("status 403")}}}),
       nullptr,
       "I/O error: status 403",
       "me",
       {get_a, delete_a},
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fixture f;
    if (row.release) f.client->store(lock_a, lock_text("me"));
    f.client->set_hook(row.before);
    f.client->set_answer_hook(row.lose_answer);
    EXPECT_EQ(row.release ? outcome(f.store.release("a", "me"))
                          : outcome(f.store.acquire("a", lock::LockTtl(60), "me")),
              row.outcome);
    EXPECT_EQ(f.holder(), row.holder_after);
    EXPECT_EQ(f.ops(), row.ops);
    EXPECT_EQ(f.remembered(), row.remembered);
  }

  // A peer took the lock while the create went unanswered: the peer's lock is not this holder's.
  Fixture f;
  f.client->set_hook([&](const Call& call) -> std::optional<ClientError> {
    if (call.op != "create") return std::nullopt;
    f.client->store(lock_a, lock_text("peer"));
    return stalled();
  });
  EXPECT_EQ(outcome(f.store.acquire("a", lock::LockTtl(60), "me")), stalled_text);
  EXPECT_EQ(f.holder(), "peer");
  EXPECT_EQ(f.remembered(), 0u);
}

// Leaves the lock `name` of `holder` in the bucket, remembered: its create was carried out, and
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
// asked for goes before it is read, so that it does not stand in the way.
TEST(UnansweredLocks, LeftLocksGoWithTheNextAnsweredRequest) {
  Fixture f;
  leave_unanswered(f, "a", "me");
  ASSERT_EQ(f.holder(), "me");
  EXPECT_EQ(f.store.acquire("a", lock::LockTtl(60), "next"), true);
  EXPECT_EQ(f.holder(), "next");
  EXPECT_EQ(f.ops(), (std::vector<std::string>{
                         std::string("create ") + lock_a, std::string("get ") + lock_a,
                         std::string("delete_if ") + lock_a, std::string("get ") + lock_a,
                         std::string("create ") + lock_a}));

  // Another lock's answered release releases it too, through a copy of the store.
  Fixture g;
  leave_unanswered(g, "a", "me");
  const RemoteObjectStore copy = g.store;
  g.client->store(lock_b, lock_text("other"));
  EXPECT_EQ(outcome(copy.release("b", "me")), "released");
  EXPECT_EQ(g.holder(), std::nullopt);
  EXPECT_EQ(g.holder(lock_b), "other");
  EXPECT_EQ(g.remembered(), 0u);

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
  f.client->set_hook(failing({{"get", {1, stalled()}}}));
  ASSERT_FALSE(f.store.release("b", "me"));  // remembered once, however often
  f.client->set_hook(nullptr);
  f.client->clear_calls();
  EXPECT_EQ(f.remembered(), 2u);
  EXPECT_TRUE(f.ops().empty());  // a round past its start_by asks nothing

  f.client->set_hook(failing({{"get", {1, stalled()}}}));
  EXPECT_EQ(f.store.release_unanswered(std::nullopt), 2u);
  EXPECT_EQ(f.ops(), std::vector<std::string>{std::string("get ") + lock_a});

  // A lock taken over meanwhile is no longer this process's: it is forgotten, not deleted.
  f.client->set_hook(nullptr);
  f.client->store(lock_a, lock_text("peer"));
  EXPECT_EQ(f.store.release_unanswered(std::nullopt), 0u);
  EXPECT_EQ(f.holder(), "peer");
  EXPECT_EQ(f.holder(lock_b), std::nullopt);
}

}  // namespace
}  // namespace vesk::runtime::storage::remote
