// The store's own logic over an in-memory client: which requests each operation makes, what it
// decides from what it reads, and what survives a peer that acts between two of its requests.
#include "runtime/storage/remote/remote_object_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/log/logger.h"
#include "support/frozen_clock.h"
#include "support/memory_object_client.h"
#include "support/temp_dir.h"

namespace vesk::runtime::storage::remote {
namespace {

using test_support::FrozenClock;
using test_support::MemoryObjectClient;
using Call = MemoryObjectClient::Call;

// The frozen clock stands at this second, so lock ages are exact and the edge of expiry can be
// tested.
constexpr std::uint64_t now_secs = 1'700'000'000;
// Spelled out rather than built by the store's code, so a change of the key layout makes the tests
// fail.
const char* const lock_key = "team/locks/a.lock";

std::string lock_text(const std::string& holder, std::uint64_t acquired, std::uint64_t ttl) {
  return *lock::write_compact(lock::LockInfo{holder, acquired, ttl});
}
// Taken at 1,699,999,940 with 60 seconds to live, this lock reaches exactly 1,700,000,000, the
// present second, and still counts as held. The next one was taken a second earlier, ended at
// 1,699,999,999 and is expired.
const std::string live_of_other = lock_text("other", now_secs - 60, 60);  // live to the second
const std::string expired_of_other = lock_text("other", now_secs - 61, 60);

std::string message_of(const StorageError& error) { return error.to_string(); }

// The store over an in-memory client and a stopped clock. The client is shared with the store, so
// a test can plant objects and play the peer behind the store's back. The members are initialised
// in this order, and the store has to come last because it is built from the other two.
struct Fixture {
  FrozenClock clock{platform::time::SysTime(std::chrono::seconds(now_secs))};
  std::shared_ptr<MemoryObjectClient> client = std::make_shared<MemoryObjectClient>();
  RemoteObjectStore store{"team", client, clock};

  // Lists the store's requests in order. What a test does directly through store, erase or body_of
  // isn't among them, as the expected lists show.
  std::vector<std::string> ops() const {
    std::vector<std::string> names;
    for (const Call& call : client->calls()) names.push_back(call.op);
    return names;
  }
  // Gives nullopt when no lock object exists and "unparsable" when one exists without a readable
  // record, so the tests can tell the two apart.
  std::optional<std::string> holder() const {
    auto body = client->body_of(lock_key);
    if (!body) return std::nullopt;
    auto info = lock::parse_lock_info(*body);
    return info ? info->execution_id : "unparsable";
  }
  // Runs `act` before the `nth` call (from 1) whose op is `op`.
  void before(const std::string& op, int nth, std::function<void()> act) {
    // Held by a shared pointer because the hook captures by value: the count has to outlive this
    // call and stay common to any copies of the hook.
    auto seen = std::make_shared<int>(0);
    client->set_hook([=](const Call& call) -> std::optional<ClientError> {
      // The op is compared first, so calls of other kinds don't advance the count.
      if (call.op == op && ++*seen == nth) act();
      return std::nullopt;
    });
  }
};

TEST(RemoteObjectStoreAcquire, DecidesByWhatStandsAtTheKey) {
  struct Row {
    const char* name;
    std::optional<std::string> stored;
    bool acquired;
    const char* holder_after;
    std::vector<std::string> ops;
  };
  // The longest sequence is a take-over: the create is refused, the first read shows a stale or
  // unreadable lock, the second read looks again and supplies the version, the delete is bound to
  // that version, and the last create competes with anyone else for the free key. A live lock ends
  // the sequence after the first read, with true only if it names the caller.
  const Row rows[] = {
      {"free", std::nullopt, true, "me", {"create"}},
      {"live_of_another", live_of_other, false, "other", {"create", "get"}},
      // The holder's own create, sent again after its answer was lost, meets this lock.
      {"live_of_the_same_id", lock_text("me", now_secs, 3600), true, "me", {"create", "get"}},
      {"expired", expired_of_other, true, "me", {"create", "get", "get", "delete_if", "create"}},
      {"not_a_lock_record",
       "{\"execution_id\":",
       true,
       "me",
       {"create", "get", "get", "delete_if", "create"}},
      {"empty_object", "", true, "me", {"create", "get", "get", "delete_if", "create"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fixture f;
    if (row.stored) f.client->store(lock_key, *row.stored);
    auto acquired = f.store.acquire("a", lock::LockTtl(120), "me");
    ASSERT_TRUE(acquired) << message_of(acquired.error());
    EXPECT_EQ(*acquired, row.acquired);
    EXPECT_EQ(f.holder(), row.holder_after);
    EXPECT_EQ(f.ops(), row.ops);
  }
}

TEST(RemoteObjectStoreAcquire, WritesACompactRecordTakenNow) {
  Fixture f;
  ASSERT_EQ(f.store.acquire("a", lock::LockTtl(90), "me"), true);
  // Compares the whole text, so the order of the fields and the absence of white space count as
  // well. The time is the frozen clock's.
  EXPECT_EQ(f.client->body_of(lock_key),
            "{\"execution_id\":\"me\",\"acquired_at_epoch_secs\":1700000000,\"ttl_secs\":90}");
}

// A peer acts between two of the acquirer's requests.
TEST(RemoteObjectStoreAcquire, PeersBetweenRequests) {
  struct Step {
    const char* op;  // the peer acts before the nth call of this op
    int nth;
    std::optional<std::string> writes;  // nullopt: the peer deletes the lock
  };
  struct Row {
    const char* name;
    std::optional<std::string> stored;
    std::vector<Step> peer;
    bool acquired;
    const char* holder_after;
  };
  const std::string peer_live = lock_text("peer", now_secs, 60);
  // In the row taken over before the second read, the peer's lock was taken 100 seconds ago with 1
  // second to live, so it is expired as well. The acquirer still answers false, because the second
  // read shows a different lock from the one it had judged stale. Where the lock has merely
  // vanished, the acquirer goes on to create its own and wins.
  const Row rows[] = {
      {"released_before_the_first_read", live_of_other, {{"get", 1, std::nullopt}}, true, "me"},
      {"released_then_taken_before_the_last_create",
       live_of_other,
       {{"get", 1, std::nullopt}, {"create", 2, peer_live}},
       false,
       "peer"},
      {"stale_lock_released_before_the_second_read",
       expired_of_other,
       {{"get", 2, std::nullopt}},
       true,
       "me"},
      {"stale_lock_taken_over_before_the_second_read",
       expired_of_other,
       {{"get", 2, lock_text("peer", now_secs - 100, 1)}},
       false,
       "peer"},
      {"unparsable_lock_replaced_before_the_second_read",
       "garbage",
       {{"get", 2, peer_live}},
       false,
       "peer"},
      // The second read still shows the stale holder, but a peer re-creates the lock before the
      // delete: the delete is bound to the version read, so the peer's lock survives.
      {"stale_lock_taken_over_before_the_delete",
       expired_of_other,
       {{"delete_if", 1, peer_live}},
       false,
       "peer"},
      {"stale_lock_released_before_the_delete",
       expired_of_other,
       {{"delete_if", 1, std::nullopt}},
       true,
       "me"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fixture f;
    if (row.stored) f.client->store(lock_key, *row.stored);
    auto seen = std::make_shared<std::map<std::string, int>>();
    f.client->set_hook([&](const Call& call) -> std::optional<ClientError> {
      // Counts each op separately, so {"create", 2} means the second create and not the second
      // request overall.
      const int nth = ++(*seen)[call.op];
      for (const Step& step : row.peer) {
        if (call.op != step.op || nth != step.nth) continue;
        // The hook runs before the call is carried out, so that very call already meets the peer's
        // change. For the bound delete this means the version it carries is out of date.
        if (step.writes) {
          f.client->store(lock_key, *step.writes);
        } else {
          f.client->erase(lock_key);
        }
      }
      // Returning nothing lets the call go ahead; a ClientError here would become its answer.
      return std::nullopt;
    });
    auto acquired = f.store.acquire("a", lock::LockTtl(120), "me");
    ASSERT_TRUE(acquired) << message_of(acquired.error());
    EXPECT_EQ(*acquired, row.acquired);
    EXPECT_EQ(f.holder(), row.holder_after);
  }
}

// A create that fails for any reason other than an existing lock, or a read that fails, must not
// be answered with false: the caller would take an unreachable store for a lock held by someone
// else.
TEST(RemoteObjectStoreAcquire, ClientFailuresAreIoErrors) {
  struct Row {
    const char* name;
    std::optional<std::string> stored;
    const char* failing_op;
  };
  const Row rows[] = {
      {"create", std::nullopt, "create"},
      {"first_read", live_of_other, "get"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fixture f;
    if (row.stored) f.client->store(lock_key, *row.stored);
    f.client->set_hook([&](const Call& call) -> std::optional<ClientError> {
      // Fails every call of this op, but the first failure already ends the acquire.
      if (call.op == row.failing_op) return ClientError{ClientError::Failed{"GCS says no"}};
      return std::nullopt;
    });
    auto acquired = f.store.acquire("a", lock::LockTtl(120), "me");
    ASSERT_FALSE(acquired);
    EXPECT_EQ(message_of(acquired.error()), "I/O error: GCS says no");
  }
}

// A failed delete of a stale lock is only a warning; the create that follows finds the lock
// still there and answers false.
TEST(RemoteObjectStoreAcquireDeathTest, FailedDeleteOfAStaleLockIsAWarning) {
  // The statement runs in a child process, so the logger is installed there without touching the
  // other tests, and its stderr can be matched. The verdict travels in the exit code: 0 only if
  // the acquire answered false and "other" still holds the lock. The anchored pattern allows this
  // single warning line and no further output.
  EXPECT_EXIT(
      {
        platform::log::install(platform::log::Filter(), false);
        Fixture f;
        f.client->store(lock_key, expired_of_other);
        f.client->set_hook([](const Call& call) -> std::optional<ClientError> {
          if (call.op == "delete_if") return ClientError{ClientError::Failed{"S3 says no"}};
          return std::nullopt;
        });
        auto acquired = f.store.acquire("a", lock::LockTtl(120), "me");
        std::_Exit(acquired == false && f.holder() == "other" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "^[^\n]+WARN failed to delete lock before re-creation error=S3 says no\n$");
}

TEST(RemoteObjectStoreRelease, DeletesOnlyTheReleasersOwnLock) {
  struct Row {
    const char* name;
    std::optional<std::string> stored;
    const char* peer_before_delete;  // nullptr: nobody acts; "": the peer deletes the lock
    const char* holder_after;        // nullptr: no lock
    std::vector<std::string> ops;
  };
  const std::string own = lock_text("me", now_secs, 60);
  // A delete follows only when the record read names the releaser, and whether that lock has
  // expired makes no difference. Locks that are absent, unreadable or held by another cost one
  // read and are left as they are. The release succeeds in every row, even when a peer gets in
  // before the delete, since the caller no longer holds the lock in any of them.
  const Row rows[] = {
      {"own_lock", own, nullptr, nullptr, {"get", "delete_if"}},
      {"own_expired_lock",
       lock_text("me", now_secs - 100, 1),
       nullptr,
       nullptr,
       {"get", "delete_if"}},
      {"no_lock", std::nullopt, nullptr, nullptr, {"get"}},
      {"lock_of_another", live_of_other, nullptr, "other", {"get"}},
      {"not_a_lock_record", "garbage", nullptr, "unparsable", {"get"}},
      {"taken_over_between_read_and_delete", own, "peer", "peer", {"get", "delete_if"}},
      {"deleted_between_read_and_delete", own, "", nullptr, {"get", "delete_if"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fixture f;
    if (row.stored) f.client->store(lock_key, *row.stored);
    if (row.peer_before_delete != nullptr) {
      // Copied into a string only after the null check, since null (nobody acts) and "" (the peer
      // deletes) mean different things here.
      const std::string peer = row.peer_before_delete;
      f.before("delete_if", 1, [&f, peer] {
        if (peer.empty()) {
          f.client->erase(lock_key);
        } else {
          f.client->store(lock_key, lock_text(peer, now_secs, 60));
        }
      });
    }
    auto released = f.store.release("a", "me");
    ASSERT_TRUE(released) << message_of(released.error());
    // The null case needs its own branch, because a std::string can't be made from a null pointer.
    EXPECT_EQ(f.holder(),
              row.holder_after ? std::optional<std::string>(row.holder_after) : std::nullopt);
    EXPECT_EQ(f.ops(), row.ops);
  }
}

TEST(RemoteObjectStore, NamesAreValidatedBeforeAnyRequest) {
  Fixture f;
  const SuspendedInfo info{"..", "manual halt", "2024-01-01T00:00:00+00:00", {}};
  // A name becomes one segment of a key, so "." and ".." and any name with a slash or a backslash
  // are refused. Each operation is given such a name, and the error quotes it unchanged.
  const std::vector<std::string> errors = {
      message_of(f.store.acquire("..", lock::LockTtl(1), "me").error()),
      message_of(f.store.release("a/b", "me").error()),
      message_of(f.store.write_all({{"a", true}, {"b/c", false}}).error()),
      message_of(f.store.write(info).error()),
      message_of(f.store.read(".").error()),
      message_of(f.store.exists("a\\b").error()),
      message_of(f.store.remove("..").error()),
  };
  EXPECT_EQ(errors, (std::vector<std::string>{"invalid filename: ..", "invalid filename: a/b",
                                              "invalid filename: b/c", "invalid filename: ..",
                                              "invalid filename: .", "invalid filename: a\\b",
                                              "invalid filename: .."}));
  // write_all wrote the valid entry before the invalid one; nothing else was asked.
  EXPECT_EQ(f.client->calls(), (std::vector<Call>{{"put", "team/readiness/a.json"}}));
}

TEST(RemoteObjectStore, PrefixSlashesDoNotChangeTheKeys) {
  struct Row {
    const char* name;
    std::optional<std::string> prefix;
    const char* key;
    const char* debug_text;
  };
  // The keys lose the extra slashes, but the debug text shows the prefix as it was configured. An
  // absent prefix prints as none without quotes, so it can't be confused with a prefix of that
  // name.
  const Row rows[] = {
      {"plain", "team", "team/locks/a.lock", "RemoteObjectStore { prefix: \"team\" }"},
      {"slashes_around", "/team/", "team/locks/a.lock", "RemoteObjectStore { prefix: \"/team/\" }"},
      {"nested", "org//team", "org/team/locks/a.lock",
       "RemoteObjectStore { prefix: \"org//team\" }"},
      {"none", std::nullopt, "locks/a.lock", "RemoteObjectStore { prefix: none }"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto client = std::make_shared<MemoryObjectClient>();
    const RemoteObjectStore store(row.prefix, client);
    ASSERT_EQ(store.acquire("a", lock::LockTtl(1), "me"), true);
    EXPECT_EQ(client->paths(), std::vector<std::string>{row.key});
    // The lock's address in log lines names the object taken.
    EXPECT_EQ(store.address("a"), std::string("memory://") + row.key);
    EXPECT_EQ(store.debug_text(), row.debug_text);
  }
}

TEST(RemoteObjectStore, ReadinessRoundTripsAndSkipsWhatIsNoValue) {
  Fixture f;
  ASSERT_TRUE(f.store.write_all({{"orders", true}, {"users", false}}));
  EXPECT_EQ(f.client->body_of("team/readiness/orders.json"), "true");
  EXPECT_EQ(f.client->body_of("team/readiness/users.json"), "false");
  f.client->store("team/readiness/yes.json", "yes");          // not a JSON boolean
  f.client->store("team/readiness/notes.txt", "true");        // not ".json"
  f.client->store("team/readiness/.json", "true");            // no name
  f.client->store("team/readiness/deeper/x.json", "true");    // not directly below
  f.client->store("team/readiness/padded.json", " false\n");  // white space is allowed
  f.client->store("readiness/outside.json", "true");          // not under the prefix
  f.client->store("team/readiness/vanishing.json", "true");   // its read fails
  // The object is still listed but gone when it is read, as when a peer deletes it between the two
  // requests. Such an entry is skipped and doesn't fail the whole read.
  f.client->set_hook([](const Call& call) -> std::optional<ClientError> {
    if (call.op == "get" && call.path == "team/readiness/vanishing.json") {
      return ClientError{ClientError::NotFound{}};
    }
    return std::nullopt;
  });
  auto read = f.store.read_all();
  ASSERT_TRUE(read) << message_of(read.error());
  // Of the planted objects only "padded" joins the two written ones. The names come back without
  // ".json".
  EXPECT_EQ(*read, (ReadinessMap{{"orders", true}, {"padded", false}, {"users", false}}));
}

TEST(RemoteObjectStore, SuspensionsRoundTrip) {
  Fixture f;
  const SuspendedInfo info{"orders", "3 consecutive sync failures", "2024-01-01T00:00:00+00:00",
                           "e-1"};
  ASSERT_TRUE(f.store.write(info));
  EXPECT_EQ(f.client->body_of("team/suspended/orders.json"),
            "{\"asset_name\":\"orders\",\"reason\":\"3 consecutive sync failures\","
            "\"suspended_at\":\"2024-01-01T00:00:00+00:00\",\"execution_id\":\"e-1\"}");
  EXPECT_EQ(f.store.read("orders"), info);
  EXPECT_EQ(f.store.exists("orders"), true);
  ASSERT_TRUE(f.store.remove("orders"));
  // A missing suspension is a successful read with no value, not an error.
  EXPECT_EQ(f.store.read("orders"), std::nullopt);
  EXPECT_EQ(f.store.exists("orders"), false);
  // Removing what is already gone succeeds, so a removal can be repeated.
  EXPECT_TRUE(f.store.remove("orders"));

  // A record without its required fields is an error, unlike a readiness value, which is skipped
  // when unreadable. The text is 23 characters long, so column 23 is the closing brace, where the
  // parser learns that the reason isn't there.
  f.client->store("team/suspended/broken.json", "{\"asset_name\":\"broken\"}");
  auto broken = f.store.read("broken");
  ASSERT_FALSE(broken);
  EXPECT_EQ(message_of(broken.error()),
            "failed to serialize/deserialize: missing field `reason` at line 1 column 23");
}

// A delete of a suspension that goes unanswered (no answer, or a success without its proof) may
// have been carried out: the suspension is looked at once more, and one that is gone was
// removed. One still there, or a look that shows nothing, leaves the delete's error; a refusal
// is not looked into.
TEST(RemoteObjectStore, AnUnansweredSuspensionRemovalIsReadBack) {
  // The three errors differ in how they are made, and this decides what the store does next: an
  // unproven or unanswered delete is read back, while a failed one is a definite refusal and is
  // passed on at once.
  const ClientError unproven = ClientError::unproven(
      "GCS DELETE of 'team/suspended/orders.json' in bucket 'state' answered 200, not the 204 of "
      "an object deleted");
  const ClientError stalled = ClientError::unanswered(
      "S3 DELETE of 'team/suspended/orders.json' in bucket 'state' failed: no data sent or "
      "received for 15 seconds");
  const ClientError refused = ClientError::failed(
      "S3 DELETE of 'team/suspended/orders.json' in bucket 'state' failed with status 403");
  struct Row {
    const char* name;
    std::optional<ClientError> before_delete;  // the delete's answer, not carried out
    std::optional<ClientError> after_delete;   // the delete's answer, carried out
    std::optional<ClientError> head;           // the read-back's answer
    std::string outcome;
    bool left;  // the suspension still stands
    std::vector<std::string> ops;
  };
  // When the delete was carried out, the read-back finds nothing and the removal counts as done,
  // despite the error. In "read_back_unanswered" the suspension is gone too, but the look can't
  // show it, so the caller gets an error, and it is the delete's rather than the one from the
  // look.
  const Row rows[] = {
      {"carried_out_answered_200",
       std::nullopt,
       unproven,
       std::nullopt,
       "removed",
       false,
       {"delete", "head"}},
      {"carried_out_unanswered",
       std::nullopt,
       stalled,
       std::nullopt,
       "removed",
       false,
       {"delete", "head"}},
      {"not_carried_out",
       unproven,
       std::nullopt,
       std::nullopt,
       "I/O error: " + unproven.to_string(),
       true,
       {"delete", "head"}},
      {"read_back_unanswered",
       std::nullopt,
       unproven,
       stalled,
       "I/O error: " + unproven.to_string(),
       false,
       {"delete", "head"}},
      {"refused",
       refused,
       std::nullopt,
       std::nullopt,
       "I/O error: " + refused.to_string(),
       true,
       {"delete"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fixture f;
    ASSERT_TRUE(f.store.write({"orders", "manual halt", "2024-01-01T00:00:00+00:00", {}}));
    // Forgets the put of the setup, so that ops() holds the removal's requests alone.
    f.client->clear_calls();
    f.client->set_hook([&](const Call& call) -> std::optional<ClientError> {
      // An error returned here stops the call before it takes effect, so the suspension stays.
      // With nothing set for the head, the client answers it from what is really stored.
      return call.op == "delete" ? row.before_delete : call.op == "head" ? row.head : std::nullopt;
    });
    // This hook speaks after the call has done its work, so the object is deleted although the
    // store is told of an error.
    f.client->set_answer_hook([&](const Call&) { return row.after_delete; });
    auto removed = f.store.remove("orders");
    EXPECT_EQ(removed ? "removed" : message_of(removed.error()), row.outcome);
    // Looks at the stored object itself, because in one row the reported error and the real state
    // disagree.
    EXPECT_EQ(f.client->body_of("team/suspended/orders.json").has_value(), row.left);
    EXPECT_EQ(f.ops(), row.ops);
  }
}

TEST(RemoteObjectStore, UploadFilePutsTheBytesBelowThePrefix) {
  test_support::TempDir dir;
  // The length is given because the text has a zero byte in the middle: without it the string
  // would end after "out" and the test couldn't notice an upload cut short there.
  const auto file = dir.write("run.stdout", std::string("out\0put\n", 8));
  Fixture f;
  // relative_path() drops the leading slash, so a file at /tmp/x/run.stdout goes to
  // logs/tmp/x/run.stdout. The store puts its prefix in front and returns the full key.
  auto uploaded = f.store.upload_file(file, "logs/" + file.relative_path().string());
  ASSERT_TRUE(uploaded) << message_of(uploaded.error());
  EXPECT_EQ(*uploaded, "team/logs/" + file.relative_path().string());
  EXPECT_EQ(f.client->body_of(*uploaded), std::string("out\0put\n", 8));

  // The local file can't be opened, so the error is the system's own, without the "upload failed"
  // that marks a refusal by the bucket further down.
  auto missing = f.store.upload_file(dir.path() / "absent", "logs/absent");
  ASSERT_FALSE(missing);
  EXPECT_EQ(message_of(missing.error()), "I/O error: No such file or directory (os error 2)");

  f.client->set_hook([](const Call&) -> std::optional<ClientError> {
    return ClientError{ClientError::Failed{"S3 PUT failed with status 403"}};
  });
  auto refused = f.store.upload_file(file, "logs/x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(message_of(refused.error()), "I/O error: upload failed: S3 PUT failed with status 403");
}

}  // namespace
}  // namespace vesk::runtime::storage::remote
