// Both object-store clients against stand-ins of their stores (S3 on moto_server, GCS on our
// fake), held to the same contract, and the store's lock over each of them.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/storage/remote/object_client.h"
#include "runtime/storage/remote/remote_object_store.h"
#include "support/bucket_stand_ins.h"
#include "support/net/scratch.h"
#include "support/temp_dir.h"

namespace vesk::runtime::storage::remote {
namespace {

using test_support::BucketStandIn;
using Kind = BucketStandIn::Kind;

// Flattens a result to text, so that a failed expectation prints the client's error and results of
// different types can be compared in one list.
std::string outcome(const std::expected<void, ClientError>& result) {
  return result ? "ok" : result.error().to_string();
}
// The value itself is dropped, so a test that cares about a body or a version has to look at the
// result directly.
template <typename T>
std::string outcome(const std::expected<T, ClientError>& result) {
  return result ? "ok" : result.error().to_string();
}

ObjectPath path(std::string_view text) { return ObjectPath::from_text(text); }

class ObjectStoreContract : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    env_.clear_proxies();
    std::string reason;
    stand_in_ = BucketStandIn::start(GetParam(), dir_, reason);
    if (!stand_in_) {
      if (test_support::moto_required()) FAIL() << reason;
      GTEST_SKIP() << reason;
    }
  }
  std::string missing_bucket() const {
    return GetParam() == Kind::s3 ? "S3 bucket 'absent' does not exist"
                                  : "GCS bucket 'absent' does not exist";
  }

  test_support::net::ScopedEnv env_;
  test_support::TempDir dir_;
  std::unique_ptr<BucketStandIn> stand_in_;
};

TEST_P(ObjectStoreContract, CreateOnlyGetHeadDelete) {
  auto client = stand_in_->client();
  const ObjectPath lock = path("team/locks/a.lock");
  const ObjectPath absent = path("team/locks/absent.lock");
  EXPECT_EQ(outcome(client->put(lock, "first", "application/json", PutMode::create_only)), "ok");
  EXPECT_EQ(outcome(client->put(lock, "second", "application/json", PutMode::create_only)),
            "precondition failed");
  // Kept to the end of the test, because its version is the outdated one that the conditional
  // delete must refuse.
  auto first = client->get(lock);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(first->body, "first");
  EXPECT_EQ(outcome(client->head(lock)), "ok");
  EXPECT_EQ(outcome(client->head(absent)), "object not found");
  EXPECT_EQ(outcome(client->get(absent)), "object not found");

  // A replacing put makes a new version; a delete bound to the old one leaves it alone.
  EXPECT_EQ(outcome(client->put(lock, "", "application/json", PutMode::replace)), "ok");
  auto second = client->get(lock);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, "");
  EXPECT_NE(second->version, first->version);
  EXPECT_EQ(outcome(client->remove(lock, first->version)), "precondition failed");
  EXPECT_EQ(outcome(client->head(lock)), "ok");
  EXPECT_EQ(outcome(client->remove(lock, second->version)), "ok");
  // A conditional delete of a missing object reports that it is missing, not that the version
  // differs, so a caller can tell a lock already gone from one that was replaced.
  EXPECT_EQ(outcome(client->remove(lock, second->version)), "object not found");
  EXPECT_EQ(outcome(client->head(lock)), "object not found");
  // S3 answers success when the object to delete doesn't exist, while GCS answers 404, so the
  // contract allows both.
  const auto unconditional = outcome(client->remove(absent, std::nullopt));
  EXPECT_TRUE(unconditional == "ok" || unconditional == "object not found") << unconditional;
}

TEST_P(ObjectStoreContract, ListsOneLevelAcrossPages) {
  // With a page limit of 2, the six names directly below the directory can't arrive in one page,
  // so the client has to follow the continuation.
  auto client = stand_in_->client("state", 2);
  // Written in byte order, the order the listing must have: the space in the first name sorts
  // before the dot of "a.json". That name also has a plus sign and a two-byte UTF-8 character,
  // which must survive encoding in the request and decoding from the answer.
  const std::vector<std::string> direct = {
      "team/readiness/a b+c \xC3\xA9.json",
      "team/readiness/a.json",
      "team/readiness/b.json",
      "team/readiness/c.json",
      "team/readiness/d.json",
      "team/readiness/e.txt",
  };
  // Each name would slip into a looser listing: two lie a level or more deeper, "readinessX.json"
  // shares the leading text but not the slash, and the last two have another directory or lack the
  // prefix.
  const std::vector<std::string> elsewhere = {
      "team/readiness/deeper/x.json",
      "team/readiness/deeper/y/z.json",
      "team/readinessX.json",
      "team/other/y.json",
      "readiness/a.json",
  };
  for (const auto& names : {direct, elsewhere}) {
    for (const std::string& name : names) {
      ASSERT_EQ(outcome(client->put(path(name), "true", "application/json", PutMode::replace)),
                "ok");
    }
  }
  auto listed = client->list(path("team/readiness"));
  ASSERT_TRUE(listed) << listed.error().to_string();
  std::vector<std::string> names;
  for (const ObjectPath& object : *listed) names.push_back(object.text());
  EXPECT_EQ(names, direct);

  // A directory is only a shared start of names, so one without objects is an empty list, not an
  // error.
  auto empty = client->list(path("team/suspended"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST_P(ObjectStoreContract, AMissingBucketIsAFailureNotAMissingObject) {
  auto client = stand_in_->client("absent");
  const ObjectPath object = path("locks/a.lock");
  // Both stores answer 404 for a missing bucket as well as for a missing object. If the client
  // mixed them up, a wrong bucket name would look like a free lock or an absent suspension.
  const std::vector<std::string> outcomes = {
      outcome(client->put(object, "x", "application/json", PutMode::create_only)),
      outcome(client->put(object, "x", "application/json", PutMode::replace)),
      outcome(client->get(object)),
      outcome(client->head(object)),
      outcome(client->remove(object, std::nullopt)),
      outcome(client->remove(object, "1")),
      outcome(client->list(path("readiness"))),
  };
  EXPECT_EQ(outcomes, std::vector<std::string>(outcomes.size(), missing_bucket()));
}

// Forwards every call, and runs `before_delete` once, just before the first conditional delete.
class PeerBeforeDelete final : public ObjectClient {
 public:
  PeerBeforeDelete(std::shared_ptr<const ObjectClient> inner, std::function<void()> before_delete)
      : inner_(std::move(inner)), before_delete_(std::move(before_delete)) {}

  std::expected<void, ClientError> put(const ObjectPath& p, std::string_view body,
                                       std::string_view type, PutMode mode) const override {
    return inner_->put(p, body, type, mode);
  }
  std::expected<StoredObject, ClientError> get(const ObjectPath& p) const override {
    return inner_->get(p);
  }
  std::expected<void, ClientError> head(const ObjectPath& p) const override {
    return inner_->head(p);
  }
  std::expected<void, ClientError> remove(const ObjectPath& p,
                                          std::optional<std::string_view> version) const override {
    // The exchange empties the callback before running it, so it can't fire twice. A delete
    // without a version passes straight through and leaves it armed.
    if (version && before_delete_) std::exchange(before_delete_, nullptr)();
    return inner_->remove(p, version);
  }
  std::expected<std::vector<ObjectPath>, ClientError> list(const ObjectPath& dir) const override {
    return inner_->list(dir);
  }
  std::string url_of(const ObjectPath& p) const override { return inner_->url_of(p); }
  void end_requests_by(platform::time::MonoTime deadline) const override {
    inner_->end_requests_by(deadline);
  }

 private:
  std::shared_ptr<const ObjectClient> inner_;
  // Mutable because the interface's methods are const, yet the first conditional delete uses the
  // callback up.
  mutable std::function<void()> before_delete_;
};

// A peer replaces the lock between the read and the delete: the store's conditional delete
// spares the peer's lock, in release and in the take-over of a stale lock alike.
TEST_P(ObjectStoreContract, ALockSwappedBetweenReadAndDeleteIsSpared) {
  auto client = stand_in_->client();
  const ObjectPath lock = path("team/locks/a.lock");
  // These stores run on the real clock: a lock taken at 4,000,000,000 seconds lies far in the
  // future and counts as live, while the stale one below, taken at 1,000 with 60 seconds to live,
  // ran out in 1970.
  const std::string peer = *lock::write_compact(lock::LockInfo{"peer", 4'000'000'000, 60});
  const auto swap = [&] {
    ASSERT_EQ(outcome(client->put(lock, peer, "application/json", PutMode::replace)), "ok");
  };
  const auto holder = [&] {
    auto stored = client->get(lock);
    return stored ? stored->body : stored.error().to_string();
  };

  const RemoteObjectStore store("team", std::make_shared<PeerBeforeDelete>(client, swap));
  // The key is free, so this acquire makes no conditional delete and the swap stays armed for the
  // release. The release reads "me", the peer's put then changes the version, and the delete is
  // refused; the release still counts as a success.
  ASSERT_EQ(store.acquire("a", lock::LockTtl(60), "me"), true);
  ASSERT_TRUE(store.release("a", "me"));
  EXPECT_EQ(holder(), peer);

  const std::string stale = *lock::write_compact(lock::LockInfo{"crashed", 1'000, 60});
  ASSERT_EQ(outcome(client->put(lock, stale, "application/json", PutMode::replace)), "ok");
  // A new wrapper is needed because the first one has used up its callback.
  const RemoteObjectStore taking_over("team", std::make_shared<PeerBeforeDelete>(client, swap));
  EXPECT_EQ(taking_over.acquire("a", lock::LockTtl(60), "me"), false);
  EXPECT_EQ(holder(), peer);

  // Without a peer the same steps take the stale lock over and release it.
  ASSERT_EQ(outcome(client->put(lock, stale, "application/json", PutMode::replace)), "ok");
  const RemoteObjectStore plain("team", client);
  EXPECT_EQ(plain.acquire("a", lock::LockTtl(60), "me"), true);
  ASSERT_TRUE(plain.release("a", "me"));
  EXPECT_EQ(holder(), "object not found");
}

INSTANTIATE_TEST_SUITE_P(Stores, ObjectStoreContract, ::testing::Values(Kind::s3, Kind::gcs),
                         [](const auto& info) { return test_support::kind_name(info.param); });

// The requests the lock costs, counted at the GCS stand-in: one to take a free lock, two to find
// it held, two to release it.
TEST(RemoteLockRequests, AcquireAndReleaseCost) {
  test_support::net::ScopedEnv env;
  env.clear_proxies();
  test_support::TempDir dir;
  std::string reason;
  auto stand_in = BucketStandIn::start(Kind::gcs, dir, reason);
  const RemoteObjectStore store("team", stand_in->client());
  const std::string object = "/storage/v1/b/state/o/team%2Flocks%2Fa.lock";
  const std::string upload =
      "POST /upload/storage/v1/b/state/o?uploadType=media&name=team%2Flocks%2Fa.lock";

  ASSERT_EQ(store.acquire("a", lock::LockTtl(60), "me"), true);
  ASSERT_EQ(store.acquire("a", lock::LockTtl(60), "other"), false);
  ASSERT_TRUE(store.release("a", "me"));
  auto requests = stand_in->gcs_requests();
  // The five are one upload that takes the lock, an upload and a read that find it held, and a
  // read and a delete that release it.
  ASSERT_EQ(requests.size(), 5u);
  // Generation 0 in the condition lets the upload succeed only while no such object exists, which
  // makes the create atomic.
  EXPECT_EQ(requests[0], upload + "&ifGenerationMatch=0");
  EXPECT_EQ(requests[1], upload + "&ifGenerationMatch=0");
  EXPECT_EQ(requests[2], "GET " + object + "?alt=media");
  EXPECT_EQ(requests[3], "GET " + object + "?alt=media");
  // The generation is assigned by the server, so only the text before it can be compared.
  EXPECT_TRUE(requests[4].starts_with("DELETE " + object + "?ifGenerationMatch=")) << requests[4];
}

}  // namespace
}  // namespace vesk::runtime::storage::remote
