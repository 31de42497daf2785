#include "runtime/storage/remote/s3/s3_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/listing_outcome.h"
#include "support/net/scratch.h"
#include "support/net/stand_in.h"
#include "support/temp_dir.h"

namespace vesk::runtime::storage::remote::s3 {
namespace {

using test_support::TempDir;
using test_support::net::ChildServer;
using test_support::net::ScopedEnv;
using ::testing::HasSubstr;

constexpr const char* key_id = "AKIDEXAMPLE";
constexpr const char* secret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";

AwsCredentialSources keys(std::optional<std::string> token = std::nullopt) {
  AwsCredentialSources sources;
  sources.access_key_id = key_id;
  sources.secret_access_key = secret;
  sources.session_token = std::move(token);
  sources.metadata_disabled = true;
  return sources;
}

std::vector<nlohmann::json> read_lines(const std::filesystem::path& file) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
  }
  std::ofstream(file, std::ios::trunc);
  return lines;
}

// Every request of the client to a stand-in that recomputes each signature with botocore's
// signer from the request as it arrived, path and query as sent: keys that a URL library would
// rewrite ("." and ".." segments) or that encoding gets wrong must still be signed as received.
TEST(S3Client, SignaturesMatchBotocoresForAwkwardKeys) {
  TempDir dir;
  ScopedEnv env;
  env.clear_proxies();
  const auto requests = dir.path() / "requests.jsonl";
  std::ofstream(requests).close();
  ChildServer server("s3_signature_server.py",
                     {"--region", "eu-west-1", "--key-id", key_id, "--secret", secret, "--requests",
                      requests.string()});
  const struct {
    const char* key;
    const char* sent_path;  // the path the stand-in received
  } rows[] = {
      {"team/a b.json", "/state/team/a%20b.json"},
      {"team/\xC3\xA9t\xC3\xA9/\xE2\x82\xAC.lock", "/state/team/%C3%A9t%C3%A9/%E2%82%AC.lock"},
      {"team/a+b", "/state/team/a%2Bb"},
      {"team/x~y", "/state/team/x~y"},
      {"team/k=v", "/state/team/k%3Dv"},
      {"team/%41", "/state/team/%2541"},
      {"team/./dot", "/state/team/./dot"},
      {"team/../up", "/state/team/../up"},
      {"./lead/..", "/state/./lead/.."},
  };
  const std::optional<std::string> tokens[] = {std::nullopt, "SESSION/TOKEN=="};
  for (const std::optional<std::string>& token : tokens) {
    const S3Client client(
        S3ClientSettings{"state", "eu-west-1",
                         Endpoint{"http", "127.0.0.1:" + std::to_string(server.port()), ""}},
        keys(token));
    for (const auto& row : rows) {
      SCOPED_TRACE(row.key);
      const ObjectPath path = ObjectPath::from_text(row.key);
      auto put = client.put(path, "{\"a\":1}", "application/json", PutMode::replace);
      EXPECT_TRUE(put) << put.error().to_string();
      auto got = client.get(path);
      ASSERT_TRUE(got) << got.error().to_string();
      EXPECT_EQ(got->body, "{\"a\":1}");
      auto listed = client.list(path);
      EXPECT_TRUE(listed) << listed.error().to_string();
      const auto seen = read_lines(requests);
      ASSERT_EQ(seen.size(), 3u);
      EXPECT_EQ(seen[0]["path"], row.sent_path);
      EXPECT_EQ(seen[1]["path"], row.sent_path);
      for (const auto& request : seen) {
        EXPECT_TRUE(request["match"].get<bool>())
            << request["method"] << " " << request["path"] << "\n ours:      " << request["ours"]
            << "\n reference: " << request["reference"];
      }
    }
  }
}

class S3ClientAnswersTest : public ::testing::Test {
 protected:
  S3ClientAnswersTest() {
    env_.clear_proxies();
    env_.set("SSL_CERT_FILE", certificate_.cert.string());
  }

  // Each path of `answers` is answered by its answers in turn (tests/fakes/https_server.py).
  void answer(const nlohmann::json& answers) const {
    std::ofstream(routes_, std::ios::trunc) << answers.dump();
  }
  std::vector<nlohmann::json> take_requests() const { return read_lines(requests_); }

  S3Client client() const {
    return S3Client(
        S3ClientSettings{"state", "us-east-1",
                         Endpoint{"https", "127.0.0.1:" + std::to_string(server_.port()), ""}},
        keys());
  }

  TempDir dir_;
  ScopedEnv env_;
  test_support::net::TestCertificate certificate_ =
      test_support::net::make_certificate(dir_, "bucket");
  std::filesystem::path routes_ = dir_.write("routes.json", "{}");
  std::filesystem::path requests_ = dir_.write("requests.jsonl", "");
  ChildServer server_ = test_support::net::start_https_server(certificate_, routes_, requests_);
};

// [[name, value]], as the stand-in reads an answer's headers.
nlohmann::json header_list(const std::string& name, const std::string& value) {
  return nlohmann::json::array({nlohmann::json::array({name, value})});
}

nlohmann::json s3_error(int status, const std::string& code) {
  return {{"status", status},
          {"body", "<Error><Code>" + code + "</Code><Message>m</Message></Error>"}};
}

// Two writers at once: the service answers one of them 409 and asks for it to be sent again; only
// a later answer says whether the key is held.
TEST_F(S3ClientAnswersTest, CreateOnlyPutIsSentAgainAfterAConflict) {
  const nlohmann::json created = {{"status", 200}, {"headers", header_list("ETag", "\"e\"")}};
  const nlohmann::json conflict = s3_error(409, "ConditionalRequestConflict");
  const nlohmann::json held = s3_error(412, "PreconditionFailed");
  const struct {
    const char* name;
    nlohmann::json answers;
    std::size_t requests;
    const char* outcome;  // "" for success
  } rows[] = {
      {"conflict_then_created", {conflict, created}, 2, ""},
      {"conflict_then_held", {conflict, conflict, held}, 3, "precondition failed"},
      {"conflict_persists",
       {conflict},
       5,
       "S3 PUT of 'locks/a.lock' in bucket 'state' failed with status 409 "
       "(ConditionalRequestConflict: m)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    answer({{"/state/locks/a.lock", row.answers}});
    auto put = client().put(ObjectPath::from_text("locks/a.lock"), "x", "text/plain",
                            PutMode::create_only);
    EXPECT_EQ(put ? "" : put.error().to_string(), row.outcome);
    const auto seen = take_requests();
    EXPECT_EQ(seen.size(), row.requests);
    for (const auto& request : seen) EXPECT_EQ(request["method"], "PUT");
  }
  // A plain put is not a conditional write: its 409 is an answer like any other.
  answer({{"/state/locks/a.lock", {conflict, created}}});
  auto put =
      client().put(ObjectPath::from_text("locks/a.lock"), "x", "text/plain", PutMode::replace);
  ASSERT_FALSE(put);
  EXPECT_THAT(put.error().to_string(), HasSubstr("failed with status 409"));
  EXPECT_EQ(take_requests().size(), 1u);
}

// A server error leaves open whether the service carried the write out; a refusal does not.
TEST_F(S3ClientAnswersTest, AServerErrorIsUnanswered) {
  const struct {
    const char* name;
    nlohmann::json answer;
    bool unanswered;
  } rows[] = {
      {"slow_down", s3_error(503, "SlowDown"), true},
      {"internal_error", s3_error(500, "InternalError"), true},
      {"access_denied", s3_error(403, "AccessDenied"), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    answer({{"/state/locks/a.lock", row.answer}});
    auto put = client().put(ObjectPath::from_text("locks/a.lock"), "x", "text/plain",
                            PutMode::create_only);
    ASSERT_FALSE(put);
    EXPECT_EQ(put.error().unanswered(), row.unanswered);
    take_requests();
  }
}

// A listing that cannot be read in full fails rather than leaving keys out, and one that leads
// back to a page it gave before, at once or after others, ends there instead of going round for
// ever.
TEST_F(S3ClientAnswersTest, ListingsAreReadStrictly) {
  const std::string first =
      "/state?delimiter=%2F&encoding-type=url&list-type=2&max-keys=1000&prefix=readiness%2F";
  // The page that `token` asks for.
  const auto asked_with = [](const std::string& token) {
    return "/state?continuation-token=" + token +
           "&delimiter=%2F&encoding-type=url&list-type=2&max-keys=1000&prefix=readiness%2F";
  };
  const auto page = [](const std::string& inner) {
    return nlohmann::json{{"status", 200},
                          {"body",
                           "<ListBucketResult><Contents><Key>readiness%2Fa.json</Key>"
                           "</Contents>" +
                               inner + "</ListBucketResult>"}};
  };
  // A truncated page whose next page is the one `next` asks for.
  const auto leading_to = [&](const std::string& next) {
    return page("<IsTruncated>true</IsTruncated><NextContinuationToken>" + next +
                "</NextContinuationToken>");
  };
  const std::string unreadable = "S3 listing of bucket 'state' is unreadable: ";
  const std::string seen_before =
      unreadable + "its next page token was seen before in this listing";
  const struct {
    const char* name;
    nlohmann::json first_page;
    std::map<std::string, nlohmann::json> later_pages;  // by the token that asks for them
    std::string outcome;
    std::size_t requests;
  } rows[] = {
      {"one_page", page("<IsTruncated>false</IsTruncated>"), {}, "readiness/a.json", 1},
      {"two_pages",
       leading_to("t1"),
       {{"t1", page("<IsTruncated>false</IsTruncated>")}},
       "readiness/a.json readiness/a.json",
       2},
      {"not_a_listing",
       {{"status", 200}, {"body", "<Error><Code>x</Code></Error>"}},
       {},
       unreadable + "the listing holds no ListBucketResult",
       1},
      {"truncation_unsaid",
       page(""),
       {},
       unreadable + "the listing does not say whether it is truncated",
       1},
      {"truncation_misspelt",
       page("<IsTruncated>yes</IsTruncated>"),
       {},
       unreadable + "the listing does not say whether it is truncated",
       1},
      {"truncated_without_token",
       page("<IsTruncated>true</IsTruncated>"),
       {},
       unreadable + "a truncated listing names no continuation token",
       1},
      {"token_repeated", leading_to("t1"), {{"t1", leading_to("t1")}}, seen_before, 2},
      {"tokens_in_a_cycle",
       leading_to("t1"),
       {{"t1", leading_to("t2")}, {"t2", leading_to("t1")}},
       seen_before,
       3},
      {"back_to_a_page_two_before",
       leading_to("t1"),
       {{"t1", leading_to("t2")}, {"t2", leading_to("t3")}, {"t3", leading_to("t1")}},
       seen_before,
       4},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    nlohmann::json answers = {{first, row.first_page}};
    for (const auto& [token, later] : row.later_pages) answers[asked_with(token)] = later;
    answer(answers);
    auto listed = client().list(ObjectPath::from_text("readiness"));
    EXPECT_EQ(test_support::listing_outcome(listed), row.outcome);
    // A page that cannot be read is a success answer without its proof.
    if (!listed) {
      EXPECT_TRUE(listed.error().unanswered());
      EXPECT_FALSE(listed.error().without_answer());
    }
    EXPECT_EQ(take_requests().size(), row.requests);
  }
}

// A read is answered with the object's bytes and their ETag, which a conditional delete names.
// Any other success answer shows nothing of the object: Unanswered, by an answer, as if none had
// come, so that a lock's release reads again rather than giving up.
TEST_F(S3ClientAnswersTest, AReadNeedsItsETag) {
  const std::string unproven = "S3 GET of 'locks/a.lock' in bucket 'state' answered ";
  const struct {
    const char* name;
    nlohmann::json answer;
    std::string outcome;
  } rows[] = {
      {"etag",
       {{"status", 200}, {"body", "x"}, {"headers", header_list("ETag", "\"e\"")}},
       "\"e\""},
      {"none", {{"status", 200}, {"body", "x"}}, unproven + "200 without an ETag"},
      {"empty",
       {{"status", 200}, {"body", "x"}, {"headers", header_list("ETag", "")}},
       unproven + "200 without an ETag"},
      {"partial",
       {{"status", 206}, {"body", "x"}, {"headers", header_list("ETag", "\"e\"")}},
       unproven + "206 without an ETag"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    answer({{"/state/locks/a.lock", row.answer}});
    auto got = client().get(ObjectPath::from_text("locks/a.lock"));
    EXPECT_EQ(got ? got->version : got.error().to_string(), row.outcome);
    if (!got) {
      EXPECT_TRUE(got.error().unanswered());
      EXPECT_FALSE(got.error().without_answer());
    }
    take_requests();
  }
}

// The security token and the signature must reach no other host: a redirect is an error.
TEST_F(S3ClientAnswersTest, RedirectIsNotFollowed) {
  const nlohmann::json moved = {
      {"status", 307},
      {"headers", header_list("Location", "https://127.0.0.1:" + std::to_string(server_.port()) +
                                              "/elsewhere/a.json")},
      {"body", "<Error><Code>TemporaryRedirect</Code><Message>go</Message></Error>"}};
  answer({{"/state/a.json", moved}, {"/elsewhere/a.json", {{"status", 200}}}});
  auto got = client().get(ObjectPath::from_text("a.json"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(),
            "S3 GET of 'a.json' in bucket 'state' failed with status 307 (TemporaryRedirect: go)");
  auto put = client().put(ObjectPath::from_text("a.json"), "x", "text/plain", PutMode::replace);
  ASSERT_FALSE(put);
  EXPECT_THAT(put.error().to_string(), HasSubstr("failed with status 307"));
  const auto seen = take_requests();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& request : seen) EXPECT_EQ(request["path"], "/state/a.json");
}

}  // namespace
}  // namespace vesk::runtime::storage::remote::s3
