/*
 * Checks the request signer against an independent reference instead of stored signatures. A table
 * of requests is written as JSON to a temporary file and handed in a single run to a Python
 * script, which returns one JSON object of headers per request. The test then signs the same rows
 * in process, at the same fixed times and with the same keys, and compares the two by index. Both
 * sides must therefore be built from the same row fields, and the script must keep the row order.
 */
#include "runtime/storage/remote/s3/sigv4.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/net/scratch.h"
#include "support/temp_dir.h"

namespace vesk::runtime::storage::remote::s3 {
namespace {

using platform::http::Header;

struct Row {
  const char* name;
  const char* method;
  const char* host;
  // Already percent-encoded, and used as it stands in both the reference URL and the signing
  // input.
  const char* encoded_path;
  // Raw names and values, not percent-encoded: both signers receive them unescaped.
  QueryParams query;
  std::vector<Header> headers;  // besides Host
  const char* body;
  const char* region;
  const char* time;  // "YYYYMMDDTHHMMSSZ"
  std::optional<std::string> token;
};

// "YYYYMMDDTHHMMSSZ" as a time.
platform::time::SysTime parse_time(const std::string& text) {
  // Reads fixed columns: "20150830T123600Z" gives 2015 at 0, 8 at 4 and 30 at 6. std::stoi throws
  // on text that holds no number.
  const auto field = [&](std::size_t at, std::size_t length) {
    return std::stoi(text.substr(at, length));
  };
  const std::chrono::sys_days day = std::chrono::year(field(0, 4)) /
                                    static_cast<unsigned>(field(4, 2)) /
                                    static_cast<unsigned>(field(6, 2));
  // The time starts at column 9, past the "T" at 8: 12 hours, 36 minutes, 0 seconds in the same
  // example.
  return platform::time::SysTime(day + std::chrono::hours(field(9, 2)) +
                                 std::chrono::minutes(field(11, 2)) +
                                 std::chrono::seconds(field(13, 2)));
}

// The headers botocore's S3 signer adds to each row's request, as name -> value.
std::vector<nlohmann::json> reference_signatures(const std::vector<Row>& rows,
                                                 const AwsCredentials& credentials) {
  nlohmann::json requests = nlohmann::json::array();
  for (const Row& row : rows) {
    nlohmann::json headers = nlohmann::json::array({{"Host", row.host}});
    for (const Header& header : row.headers) headers.push_back({header.name, header.value});
    nlohmann::json params = nlohmann::json::array();
    // Pairs in an array, unlike an object, keep the order and any repeated name.
    for (const auto& [name, value] : row.query) params.push_back({name, value});
    // The URL carries no query, which goes separately in params; an absent token becomes JSON
    // null.
    requests.push_back({{"method", row.method},
                        {"url", std::string("https://") + row.host + row.encoded_path},
                        {"headers", headers},
                        {"params", params},
                        {"body", row.body},
                        {"region", row.region},
                        {"time", row.time},
                        {"key_id", credentials.access_key_id},
                        {"secret", credentials.secret_access_key},
                        {"token", row.token ? nlohmann::json(*row.token) : nlohmann::json()}});
  }
  test_support::TempDir dir;
  const auto input = dir.write("requests.json", requests.dump());
  const auto result = test_support::net::run_command(
      {"/usr/bin/python3", std::string(VESK_SOURCE_DIR) + "/tests/support/sigv4_reference.py",
       input.string()});
  // An ASSERT needs a function returning void, so a failed run is recorded here and execution goes
  // on to the parse.
  EXPECT_EQ(result.exit_code, 0);
  // With exceptions off, unparsable output yields a discarded value, which is no array and so
  // gives an empty result.
  auto parsed = nlohmann::json::parse(result.output, nullptr, false);
  if (!parsed.is_array()) return {};
  return parsed.get<std::vector<nlohmann::json>>();
}

TEST(SignV4, EqualsBotocoresSignatureAtFixedDates) {
  const AwsCredentials keys{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY",
                            std::nullopt};
  const std::vector<Row> rows = {
      {"listing_with_awkward_query",
       "GET",
       "bkt.s3.us-east-1.amazonaws.com",
       "/",
       {{"list-type", "2"},
        {"prefix", "runs/2024 01/\xC3\xA9"},
        {"delimiter", "/"},
        {"encoding-type", "url"},
        {"continuation-token", "a+b/c="}},
       {},
       "",
       "us-east-1",
       "20150830T123600Z",
       std::nullopt},
      {"create_only_put_with_session_token",
       "PUT",
       "bkt.s3.eu-west-1.amazonaws.com",
       "/state/job%20one/%C3%A9.json",
       {},
       {{"Content-Type", "application/json"}, {"If-None-Match", "*"}},
       "{\"a\":1}",
       "eu-west-1",
       "20150830T123600Z",
       "SESSIONTOKEN=="},
      {"conditional_delete_path_style",
       "DELETE",
       "127.0.0.1:9000",
       "/state/team/locks/a.lock",
       {},
       {{"If-Match", "\"9b2cf535f27731c974343645a3985328\""}},
       "",
       "us-east-1",
       "20240229T235959Z",
       std::nullopt},
      {"header_value_with_inner_blanks",
       "PUT",
       "127.0.0.1:9000",
       "/state/logs/out.stdout",
       {},
       {{"Content-Type", "text/plain;   charset=utf-8"}},
       "line one\nline two\n",
       "ap-southeast-2",
       "20241231T000001Z",
       std::nullopt},
  };
  const auto expected = reference_signatures(rows, keys);
  // Stops before expected[i] could read past the end when the script gave too few results.
  ASSERT_EQ(expected.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    std::vector<Header> headers{{"Host", row.host}};
    headers.insert(headers.end(), row.headers.begin(), row.headers.end());
    // A fresh copy for each row, so one row's session token does not carry over to the next.
    AwsCredentials credentials = keys;
    credentials.session_token = row.token;
    const auto added =
        sign_v4(SigningInput{row.method, row.encoded_path, row.query, headers, row.body},
                credentials, row.region, "s3", parse_time(row.time));
    nlohmann::json ours = nlohmann::json::object();
    for (const Header& header : added) ours[header.name] = header.value;
    // Compares whole objects: a missing or extra header fails as a wrong value does, while the
    // order of the added headers does not matter.
    EXPECT_EQ(ours, expected[i]);
  }
}

}  // namespace
}  // namespace vesk::runtime::storage::remote::s3
