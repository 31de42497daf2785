// The GCS client against scripted answers of the JSON API: an answer counts only with what the
// service gives as the proof of the work.
#include "runtime/storage/remote/gcs/gcs_client.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/storage/remote/endpoint.h"
#include "runtime/storage/remote/remote_object_store.h"
#include "runtime/storage/suspended_info.h"
#include "support/listing_outcome.h"
#include "support/net/https_stand_in.h"

namespace vesk::runtime::storage::remote::gcs {
namespace {

using test_support::net::HttpsStandIn;
using Answer = HttpsStandIn::Answer;

constexpr const char* lock_name = "team/locks/a.lock";
constexpr const char* create_path =
    "/upload/storage/v1/b/state/o?uploadType=media&name=team%2Flocks%2Fa.lock&ifGenerationMatch=0";
constexpr const char* replace_path =
    "/upload/storage/v1/b/state/o?uploadType=media&name=team%2Flocks%2Fa.lock";
constexpr const char* object_path = "/storage/v1/b/state/o/team%2Flocks%2Fa.lock";

// The object resource the JSON API answers an insert and a metadata read with, `changes` merged
// into it (a null member left out).
nlohmann::json resource(const nlohmann::json& changes = nlohmann::json::object()) {
  nlohmann::json object = {{"kind", "storage#object"},
                           {"id", "state/team/locks/a.lock/1001"},
                           {"name", lock_name},
                           {"bucket", "state"},
                           {"generation", "1001"},
                           {"metageneration", "1"},
                           {"size", "2"}};
  object.merge_patch(changes);
  return object;
}

Answer answer_of(int status, const std::string& body) { return Answer{status, body}; }

std::string outcome(const std::expected<void, ClientError>& result) {
  return result ? "ok" : result.error().to_string();
}

// The client of the bucket "state" at Google's host, which the HTTPS stand-in answers.
class GcsClientAnswersTest : public ::testing::Test {
 protected:
  GcsClientSettings settings() const {
    return GcsClientSettings{"state", *parse_endpoint("storage.googleapis.com", "https")};
  }
  GcsClient client() const { return GcsClient(settings(), nullptr); }
  std::size_t take_request_count() const { return stand_in_.take_requests().size(); }

  HttpsStandIn stand_in_{{"storage.googleapis.com"}};
};

// A put is done only when its answer is the resource of the object it wrote. Any other success
// answer leaves open whether the write was carried out: Unanswered, by an answer, so that a lock
// so created is read back and remembered like one whose answer was lost.
TEST_F(GcsClientAnswersTest, APutCountsOnlyWhenAnsweredWithTheObjectWritten) {
  const std::string unproven =
      "GCS POST of 'team/locks/a.lock' in bucket 'state' answered 200 without the object "
      "written: ";
  const struct {
    const char* name;
    Answer answer;
    std::string outcome;
  } rows[] = {
      {"resource", answer_of(200, resource().dump()), "ok"},
      {"resource_without_bucket", answer_of(200, resource({{"bucket", nullptr}}).dump()), "ok"},
      {"empty_body", answer_of(200, ""), unproven + "the answer is not a JSON object"},
      {"html_page", answer_of(200, "<html>ok</html>"),
       unproven + "the answer is not a JSON object"},
      {"empty_object", answer_of(200, "{}"), unproven + "the answer names no object"},
      {"list", answer_of(200, "[]"), unproven + "the answer is not a JSON object"},
      {"other_object", answer_of(200, resource({{"name", "team/locks/b.lock"}}).dump()),
       unproven + "the answer names the object 'team/locks/b.lock'"},
      {"name_not_text", answer_of(200, resource({{"name", 7}}).dump()),
       unproven + "the answer names no object"},
      {"other_bucket", answer_of(200, resource({{"bucket", "other"}}).dump()),
       unproven + "the answer names the bucket 'other'"},
      {"bucket_not_text", answer_of(200, resource({{"bucket", false}}).dump()),
       unproven + "the answer's bucket is not a text"},
      {"no_generation", answer_of(200, resource({{"generation", nullptr}}).dump()),
       unproven + "the answer gives no generation"},
      {"empty_generation", answer_of(200, resource({{"generation", ""}}).dump()),
       unproven + "the answer gives no generation"},
      {"generation_zero", answer_of(200, resource({{"generation", "0"}}).dump()),
       unproven + "the answer gives no generation"},
      {"generation_not_decimal", answer_of(200, resource({{"generation", "12a"}}).dump()),
       unproven + "the answer gives no generation"},
      {"generation_as_number", answer_of(200, resource({{"generation", 1001}}).dump()),
       unproven + "the answer gives no generation"},
  };
  for (const auto& row : rows) {
    for (const PutMode mode : {PutMode::create_only, PutMode::replace}) {
      SCOPED_TRACE(std::string(row.name) + (mode == PutMode::create_only ? " create" : " replace"));
      stand_in_.answer({{mode == PutMode::create_only ? create_path : replace_path, row.answer}});
      auto put = client().put(ObjectPath::from_text(lock_name), "{}", "application/json", mode);
      EXPECT_EQ(outcome(put), row.outcome);
      if (!put) {
        EXPECT_TRUE(put.error().unanswered());
        EXPECT_FALSE(put.error().without_answer());
      }
      EXPECT_EQ(take_request_count(), 1u);
    }
  }
}

// Readiness, a suspension and an upload answered 200 without the object written fail with what
// came, and succeed once the answer is the object's resource.
TEST_F(GcsClientAnswersTest, StoreWritesCountOnlyWhenAnsweredWithTheObject) {
  const std::string upload = "/upload/storage/v1/b/state/o?uploadType=media&name=team%2F";
  const std::string file = stand_in_.dir().write("stage.log", "out\n").string();
  for (const bool proven : {false, true}) {
    SCOPED_TRACE(proven ? "proven" : "unproven");
    const auto answer_for = [&](const std::string& name) {
      return answer_of(200, proven ? resource({{"name", "team/" + name}}).dump() : "{}");
    };
    stand_in_.answer({{upload + "readiness%2Forders.json", answer_for("readiness/orders.json")},
                      {upload + "suspended%2Forders.json", answer_for("suspended/orders.json")},
                      {upload + "logs%2Fstage.log", answer_for("logs/stage.log")}});
    const RemoteObjectStore store("team", std::make_shared<GcsClient>(settings(), nullptr));
    const auto failure = [&](const char* name) -> std::string {
      if (proven) return "ok";
      return fmt::format(
          "GCS POST of 'team/{}' in bucket 'state' answered 200 without the object written: the "
          "answer names no object",
          name);
    };
    auto readiness = store.write_all({{"orders", true}});
    EXPECT_EQ(readiness ? "ok" : readiness.error().to_string(),
              proven ? "ok" : "I/O error: " + failure("readiness/orders.json"));
    auto suspended =
        store.write(SuspendedInfo{"orders", "halted", "2024-01-01T00:00:00+00:00", std::nullopt});
    EXPECT_EQ(suspended ? "ok" : suspended.error().to_string(),
              proven ? "ok" : "I/O error: " + failure("suspended/orders.json"));
    auto uploaded = store.upload_file(file, "logs/stage.log");
    EXPECT_EQ(uploaded ? "ok" : uploaded.error().to_string(),
              proven ? "ok" : "I/O error: upload failed: " + failure("logs/stage.log"));
    EXPECT_EQ(take_request_count(), 3u);
  }
}

// A delete is done when answered 204 with no body, as the service answers one carried out;
// another success status says nothing of the object, which may still stand.
TEST_F(GcsClientAnswersTest, ADeleteCountsOnlyWhenAnswered204) {
  const struct {
    const char* name;
    int status;
    const char* outcome;
  } rows[] = {
      {"no_content", 204, "ok"},
      {"ok", 200,
       "GCS DELETE of 'team/locks/a.lock' in bucket 'state' answered 200, not the 204 of an "
       "object deleted"},
      {"accepted", 202,
       "GCS DELETE of 'team/locks/a.lock' in bucket 'state' answered 202, not the 204 of an "
       "object deleted"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    stand_in_.answer(
        {{std::string(object_path) + "?ifGenerationMatch=1001", answer_of(row.status, "")},
         {object_path, answer_of(row.status, "")}});
    for (const std::optional<std::string_view> version :
         {std::optional<std::string_view>("1001"), std::optional<std::string_view>()}) {
      auto removed = client().remove(ObjectPath::from_text(lock_name), version);
      EXPECT_EQ(outcome(removed), row.outcome);
      if (!removed) {
        EXPECT_TRUE(removed.error().unanswered());
      }
    }
  }
}

// What the store acts on when it reads: a suspension stands when the metadata read names the
// object; a lock's version is the generation its media read gives. Any other success answer
// shows nothing of the object: Unanswered, by an answer, as if none had come, so that a lock's
// release reads again rather than giving up.
TEST_F(GcsClientAnswersTest, ReadsNeedTheObjectAndItsGeneration) {
  const auto read_outcome = [](const auto& read, const std::string& found) -> std::string {
    if (read) return found;
    EXPECT_TRUE(read.error().unanswered());
    EXPECT_FALSE(read.error().without_answer());
    return read.error().to_string();
  };
  const std::string metadata = "GCS GET of 'team/locks/a.lock' in bucket 'state' answered ";
  const struct {
    const char* name;
    Answer answer;
    std::string outcome;
  } head_rows[] = {
      {"resource", answer_of(200, resource().dump()), "ok"},
      {"not_the_resource", answer_of(200, "{}"),
       metadata + "200 without the object: the answer names no object"},
      {"no_content", answer_of(204, ""),
       metadata + "204 without the object: the answer is not a JSON object"},
  };
  for (const auto& row : head_rows) {
    SCOPED_TRACE(row.name);
    stand_in_.answer({{object_path, row.answer}});
    EXPECT_EQ(read_outcome(client().head(ObjectPath::from_text(lock_name)), "ok"), row.outcome);
  }

  const std::string media = std::string(object_path) + "?alt=media";
  const struct {
    const char* name;
    int status;
    const char* generation;  // the x-goog-generation header; nullptr: none
    std::string outcome;
  } get_rows[] = {
      {"generation", 200, "1001", "1001"},
      {"none", 200, nullptr, metadata + "200 without a generation"},
      {"empty", 200, "", metadata + "200 without a generation"},
      {"not_decimal", 200, "abc", metadata + "200 without a generation"},
      // A part of the bytes is not the object, whatever generation it names.
      {"partial", 206, "1001", metadata + "206 without a generation"},
  };
  for (const auto& row : get_rows) {
    SCOPED_TRACE(row.name);
    Answer media_answer{row.status, "{}"};
    if (row.generation != nullptr) media_answer.headers = {{"x-goog-generation", row.generation}};
    stand_in_.answer({{media, media_answer}});
    auto got = client().get(ObjectPath::from_text(lock_name));
    EXPECT_EQ(read_outcome(got, got ? got->version : ""), row.outcome);
  }
}

// A listing that cannot be read in full fails rather than leaving objects out, and one that leads
// back to a page it gave before, at once or after others, ends there instead of going round for
// ever.
TEST_F(GcsClientAnswersTest, ListingsAreReadStrictly) {
  const std::string first =
      "/storage/v1/b/state/o?prefix=team%2Freadiness%2F&delimiter=%2F&maxResults=1000";
  const std::string unreadable = "GCS listing of bucket 'state' is unreadable: ";
  const std::string seen_before =
      unreadable + "its next page token was seen before in this listing";
  const nlohmann::json item = {{"name", "team/readiness/a.json"}};
  const auto page = [&](const char* next) {
    return nlohmann::json{{"items", {item}}, {"nextPageToken", next}};
  };
  const struct {
    const char* name;
    nlohmann::json first_page;
    std::map<std::string, nlohmann::json> later_pages;  // by the page token that asks for them
    std::string outcome;
    std::size_t requests;
  } rows[] = {
      {"two_pages",
       page("p2"),
       {{"p2", {{"items", {{{"name", "team/readiness/b.json"}}}}}}},
       "team/readiness/a.json team/readiness/b.json",
       2},
      {"empty_token_ends", page(""), {}, "team/readiness/a.json", 1},
      {"items_not_a_list", {{"items", item}}, {}, unreadable + "its items are not a list", 1},
      {"item_without_name",
       {{"items", {item, {{"id", "x"}}}}},
       {},
       unreadable + "an item names no object",
       1},
      {"item_not_an_object",
       {{"items", {"team/readiness/a.json"}}},
       {},
       unreadable + "an item names no object",
       1},
      {"token_not_text",
       {{"items", {item}}, {"nextPageToken", 2}},
       {},
       unreadable + "its nextPageToken is not a text",
       1},
      {"token_repeated", page("p2"), {{"p2", page("p2")}}, seen_before, 2},
      {"tokens_in_a_cycle", page("p2"), {{"p2", page("p3")}, {"p3", page("p2")}}, seen_before, 3},
      {"back_to_a_page_two_before",
       page("p2"),
       {{"p2", page("p3")}, {"p3", page("p4")}, {"p4", page("p2")}},
       seen_before,
       4},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::map<std::string, Answer> answers = {{first, answer_of(200, row.first_page.dump())}};
    for (const auto& [token, later] : row.later_pages) {
      answers[first + "&pageToken=" + token] = answer_of(200, later.dump());
    }
    stand_in_.answer(answers);
    auto listed = client().list(ObjectPath::from_text("team/readiness"));
    EXPECT_EQ(test_support::listing_outcome(listed), row.outcome);
    // A page that cannot be read is a success answer without its proof.
    if (!listed) {
      EXPECT_TRUE(listed.error().unanswered());
      EXPECT_FALSE(listed.error().without_answer());
    }
    EXPECT_EQ(take_request_count(), row.requests);
  }
}

}  // namespace
}  // namespace vesk::runtime::storage::remote::gcs
