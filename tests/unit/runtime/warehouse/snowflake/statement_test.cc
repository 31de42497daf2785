/*
 * Checks both directions of a Snowflake statement call without sending anything. On the way out,
 * build_statement_request turns a config, the SQL and an optional timeout into a JSON body, or
 * into an error when a configured name cannot be resolved; statement_timeout derives whole seconds
 * from the time left. On the way back, read_statement_response turns the answer's text into
 * optional fields or a parse error. Two of the tables hold success and failure in one expected
 * string, so a row that flips between them fails.
 */
#include "runtime/warehouse/snowflake/statement.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "platform/json/json_writer.h"

namespace vesk::runtime::warehouse::snowflake {
namespace {

// The config's own timeout stays empty; the tests pass the statement's timeout as a separate
// argument, so the one seen in a body comes from there.
SnowflakeConfig config(std::optional<std::string> role) {
  return SnowflakeConfig{.account = "a",
                         .user = "u",
                         .database = "DB",
                         .schema = "SC",
                         .warehouse = "WH",
                         .role = std::move(role),
                         .private_key_path = "k",
                         .timeout = std::nullopt};
}

TEST(SnowflakeStatement, RequestBody) {
  struct Row {
    const char* name;
    std::optional<std::uint32_t> timeout;
    std::optional<std::string> role;
    bool utc_session;
    const char* body;
  };
  // The comparison is on text, so member order and the two-space indent count. An absent timeout
  // or role drops its member instead of writing null, and parameters appears only when utc_session
  // is set.
  const Row rows[] = {
      {"no_timeout_no_role", std::nullopt, std::nullopt, false,
       "{\n  \"statement\": \"SELECT 1\",\n  \"database\": \"DB\",\n  \"schema\": \"SC\",\n"
       "  \"warehouse\": \"WH\"\n}"},
      {"role_last", 1800, "LOADER", false,
       "{\n  \"statement\": \"SELECT 1\",\n  \"timeout\": 1800,\n  \"database\": \"DB\",\n"
       "  \"schema\": \"SC\",\n  \"warehouse\": \"WH\",\n  \"role\": \"LOADER\"\n}"},
      {"utc_session_after_role", 1, "R", true,
       "{\n  \"statement\": \"SELECT 1\",\n  \"timeout\": 1,\n  \"database\": \"DB\",\n"
       "  \"schema\": \"SC\",\n  \"warehouse\": \"WH\",\n  \"role\": \"R\",\n"
       "  \"parameters\": {\n    \"TIMEZONE\": \"UTC\"\n  }\n}"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto request =
        build_statement_request(config(row.role), "SELECT 1", row.timeout, row.utc_session);
    ASSERT_TRUE(request) << request.error().to_string();
    auto body = platform::json::write_pretty(*request);
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, row.body);
  }
}

// The service matches the session's names case-sensitively, as SHOW lists them.
TEST(SnowflakeStatement, RequestCarriesTheResolvedNames) {
  struct Row {
    const char* name;
    const char* database;
    const char* schema;
    const char* warehouse;
    std::optional<std::string> role;
    std::string names;  // database|schema|warehouse|role, or the error's text
  };
  // An unquoted name is upper-cased, so analytics becomes ANALYTICS. A quoted one keeps its case,
  // loses the outer quotes and has a doubled quote inside reduced to one: "a""b" becomes a"b.
  // Misplaced quotes stop the request, and the error tells which setting held them.
  const Row rows[] = {
      {"upper_case_as_written", "RAW", "SHOP", "WH", "LOADER", "RAW|SHOP|WH|LOADER"},
      {"lower_case_upper_cased", "analytics", "an", "transforming", "loader",
       "ANALYTICS|AN|TRANSFORMING|LOADER"},
      {"quoted_exactly_without_quotes", "\"Mixed\"", "\"a\"\"b\"", "\"wh.1\"", "\"Role\"",
       "Mixed|a\"b|wh.1|Role"},
      {"no_role", "raw", "shop", "wh", std::nullopt, "RAW|SHOP|WH|-"},
      {"bad_warehouse", "raw", "shop", "\"wh", "loader",
       "query failed: invalid Snowflake warehouse name '\"wh': unbalanced double quote"},
      {"bad_role", "raw", "shop", "wh", "lo\"ader\"",
       "query failed: invalid Snowflake role name 'lo\"ader\"': double quote inside an unquoted "
       "name"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SnowflakeConfig settings = config(row.role);
    settings.database = row.database;
    settings.schema = row.schema;
    settings.warehouse = row.warehouse;
    auto request = build_statement_request(settings, "SELECT 1", std::nullopt, false);
    if (!request) {
      EXPECT_EQ(request.error().to_string(), row.names);
      continue;
    }
    // at throws on a missing member, which fails the test, while value lets the role be absent and
    // shows it as a dash.
    EXPECT_EQ(request->at("database").get<std::string>() + "|" +
                  request->at("schema").get<std::string>() + "|" +
                  request->at("warehouse").get<std::string>() + "|" +
                  request->value("role", std::string("-")),
              row.names);
  }
}

TEST(SnowflakeStatement, TimeoutInWholeSecondsRoundedUpFromOne) {
  using std::chrono::nanoseconds;
  struct Row {
    const char* name;
    nanoseconds left;
    std::uint32_t secs;
  };
  // The result is rounded up and held between 1 and 604800, the seconds in a week: 1.9 s gives 2,
  // and a week plus a nanosecond gives 604800, not 604801. The last two rows guard the arithmetic:
  // 4294967296 is 2^32 and would wrap to 0 if narrowed to 32 bits before the cap, and the longest
  // span would overflow if rounding up added to it first.
  const Row rows[] = {
      {"half_an_hour", std::chrono::minutes(30), 1800},
      {"fraction_rounded_up", std::chrono::milliseconds(1900), 2},
      {"a_nanosecond_is_a_second", nanoseconds(1), 1},
      // 0 would ask the service for its longest timeout.
      {"none_left_is_one", nanoseconds(0), 1},
      {"a_week", std::chrono::seconds(604800), 604800},
      {"a_fraction_past_a_week", std::chrono::seconds(604800) + nanoseconds(1), 604800},
      {"thirty_days", std::chrono::days(30), 604800},
      {"beyond_32_bits", std::chrono::seconds(4294967296LL), 604800},
      {"longest_span", nanoseconds::max(), 604800},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(statement_timeout(row.left), row.secs);
  }
}

TEST(SnowflakeStatement, ReadsAnswers) {
  struct Row {
    const char* name;
    const char* text;
    std::string read;  // data|message|code|handle, or the error's text
  };
  // An unknown member such as x is skipped, and the array form is read by position as data,
  // message, code, with the handle allowed to be missing at the end. A handle with other
  // characters keeps the spaces around it. Error columns count from 1 and point at the start of
  // the offending token: in {"data": ["x"]} the quote that opens "x" is the eleventh character.
  const Row rows[] = {
      {"result", R"({"code": "090001", "data": [["2024-05-01T10:00:00.000Z", 1]], "x": {}})",
       R"([["2024-05-01T10:00:00.000Z",1]]|-|090001|-)"},
      {"running",
       R"({"code": "333334", "message": "Asynchronous execution in progress.",
           "statementHandle": "01b2-c3"})",
       "-|Asynchronous execution in progress.|333334|01b2-c3"},
      {"nulls_are_absent", R"({"data": null, "message": null, "code": null})", "-|-|-|-"},
      // A handle that is empty or only white space names no statement.
      {"empty_handle", R"({"code": "333334", "statementHandle": ""})", "-|-|333334|-"},
      {"blank_handle", R"({"statementHandle": " \t\r\n"})", "-|-|-|-"},
      {"handle_with_white_space_around", R"({"statementHandle": " 01b2-c3 "})", "-|-|-| 01b2-c3 "},
      {"empty", "{}", "-|-|-|-"},
      {"array_form", R"([[[null]], "m", "090001"])", "[[null]]|m|090001|-"},
      {"member_twice", R"({"code": "1", "code": "2"})",
       "duplicate field `code` at line 1 column 15"},
      {"row_not_a_list", R"({"data": ["x"]})",
       "invalid type: string \"x\", expected a sequence at line 1 column 11"},
      {"code_not_text", R"({"code": 90001})",
       "invalid type: integer `90001`, expected a string at line 1 column 10"},
      {"not_json", "<html>",
       "syntax error while parsing value - invalid literal at line 1 column 1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto answer = read_statement_response(row.text);
    if (!answer) {
      EXPECT_EQ(answer.error().to_string(), row.read);
      continue;
    }
    // dump writes compact JSON, so the spacing of the answer's data does not matter here.
    const std::string data = answer->data ? nlohmann::json(*answer->data).dump() : "-";
    EXPECT_EQ(data + "|" + answer->message.value_or("-") + "|" + answer->code.value_or("-") + "|" +
                  answer->statement_handle.value_or("-"),
              row.read);
  }
}

}  // namespace
}  // namespace vesk::runtime::warehouse::snowflake
