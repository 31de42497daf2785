#include "runtime/warehouse/duckdb/duckdb_connection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/duckdb_stand_in.h"
#include "support/net/scratch.h"
#include "support/temp_dir.h"

namespace vesk::runtime::warehouse::duckdb {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::RealDuckDb;
using test_support::ScriptedDuckDb;
using test_support::TempDir;
using Args = std::vector<std::string>;

// The rendered error, or "" on success.
template <class T>
std::string error_of(const std::expected<T, ConnectionError>& result) {
  // An error always renders with text here, at least the prefix "query failed: ", so "" cannot be
  // mistaken for a failure with an empty message.
  return result ? "" : result.error().to_string();
}

// Runs the test's body in `dir` and goes back afterwards.
class ScopedCwd {
 public:
  // The initializer list runs before the body, so previous_ holds the old directory and not `dir`.
  explicit ScopedCwd(const fs::path& dir) : previous_(fs::current_path()) { fs::current_path(dir); }
  // Runs even when an ASSERT_ macro returns early. Locals are destroyed in reverse order, so
  // declaring this after the TempDir makes the process leave the directory before the TempDir goes
  // away.
  ~ScopedCwd() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

TEST(DuckDbConnection, CommandLineIsPathSqlAndJsonLastWithOptionLikeTextsMadeNeutral) {
  struct Row {
    const char* name;
    std::string path;
    std::string sql;
    bool json;
    Args args;
  };
  // Only a dash at the very start of an argument could be read as an option. SQL starting with
  // "--" gets a newline in front, which leaves its meaning alone, and "-w.db" becomes "./-w.db",
  // which names the same file. Dashes further in, as in "a-w.db" or "SELECT -1", are untouched.
  // "$HOME", quotes and "*" arrive as written, so no shell may stand between the connection and
  // the program.
  const Row rows[] = {
      {"query", "warehouse.db", "SELECT 1", true, {"warehouse.db", "SELECT 1", "-json"}},
      {"statement", "/data/w.db", "DROP TABLE t", false, {"/data/w.db", "DROP TABLE t"}},
      {"sql_with_shell_characters",
       "w.db",
       "SELECT '$HOME' AS \"a b\"; -- *",
       true,
       {"w.db", "SELECT '$HOME' AS \"a b\"; -- *", "-json"}},
      {"leading_comment",
       "w.db",
       "-- freshness\nSELECT 1",
       true,
       {"w.db", "\n-- freshness\nSELECT 1", "-json"}},
      {"leading_dash_path", "-w.db", "SELECT 1", true, {"./-w.db", "SELECT 1", "-json"}},
      {"dash_inside_path", "a-w.db", "SELECT -1", false, {"a-w.db", "SELECT -1"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedDuckDb program;
    program.answer("[{\"x\":1}]");
    const DuckDbConnection connection(row.path);
    ASSERT_EQ(error_of(connection.run_cli(row.sql, row.json)), "");
    // Comparing with a list of one entry also proves that the call started the program exactly
    // once.
    EXPECT_EQ(program.runs(), std::vector<Args>{row.args});
  }
}

TEST(DuckDbConnection, QueryScalarTakesTheFirstRowsByteWiseSmallestColumn) {
  struct Row {
    const char* name;
    std::string out;
    std::expected<json, std::string> result;
  };
  // Names compare by byte, so "B" (0x42) comes before "a" (0x61), and "a" before the longer "ab".
  // 18446744073709551615 is 2^64-1 and must not pass through a signed type. Output of blanks
  // alone, even the wide blank U+3000, means no rows and not bad JSON. Later rows are ignored as
  // values but still checked: in [{"a":1},2] the stray 2 at column 10 fails the whole answer.
  const Row rows[] = {
      {"not_the_first_printed", "[{\"b\":1,\"a\":2}]", json(2)},
      {"upper_case_sorts_first", "[{\"a\":1,\"B\":\"upper\"}]", json("upper")},
      {"prefix_sorts_first", "[{\"ab\":1,\"a\":true}]", json(true)},
      {"first_row_only", "[{\"n\":1},\n{\"n\":2}]", json(1)},
      {"sql_null", "[{\"m\":null}]", json(nullptr)},
      // The program prints a nested value as its text; that text is the value.
      {"list_as_text", "[{\"l\":\"[1, x]\"}]", json("[1, x]")},
      {"struct_as_text", "[{\"s\":\"{'k': 1.5}\"}]", json("{'k': 1.5}")},
      {"unsigned_past_i64", "[{\"n\":18446744073709551615}]", json(18446744073709551615ULL)},
      {"negative", "[{\"n\":-7}]", json(-7)},
      {"column_given_twice_keeps_last", "[{\"a\":1,\"a\":2}]", json(2)},
      {"invalid_utf8_replaced", "[{\"t\":\"a\xFF\"}]", json("a\xEF\xBF\xBD")},
      {"empty", "", std::unexpected("query failed: query returned no rows")},
      {"newline", "\n", std::unexpected("query failed: query returned no rows")},
      {"unicode_blanks", " \xE3\x80\x80\t\n",
       std::unexpected("query failed: query returned no rows")},
      {"empty_array", "[]\n", std::unexpected("query failed: query returned no rows")},
      {"no_columns", "[{}]", std::unexpected("query failed: query returned no columns")},
      {"not_json", "a|b\n1|2\n",
       std::unexpected("query failed: failed to parse JSON output: syntax error while parsing "
                       "value - invalid literal at line 1 column 1")},
      {"object_not_array", "{\"a\":1}",
       std::unexpected("query failed: failed to parse JSON output: invalid type: map, expected "
                       "a sequence at line 1 column 1")},
      {"row_not_object", "[{\"a\":1},2]",
       std::unexpected("query failed: failed to parse JSON output: invalid type: integer `2`, "
                       "expected a map at line 1 column 10")},
      {"two_arrays", "[{\"a\":1}]\n[{\"a\":2}]\n",
       std::unexpected("query failed: failed to parse JSON output: syntax error while parsing "
                       "value - unexpected '['; expected end of input at line 2 column 1")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedDuckDb program;
    program.answer(row.out);
    auto scalar = DuckDbConnection("w.db").query_scalar("SELECT 1");
    if (row.result) {
      ASSERT_EQ(error_of(scalar), "");
      // This compares JSON values and not their text, and nlohmann::json treats signed and
      // unsigned integers of equal value as equal, so json(2) matches a parsed 2 of either type.
      EXPECT_EQ(*scalar, *row.result);
    } else {
      EXPECT_EQ(error_of(scalar), row.result.error());
    }
  }
}

TEST(DuckDbConnection, FailureTextIsTheWholeStandardErrorOfAnUnsuccessfulRun) {
  struct Row {
    const char* name;
    std::string out;
    std::string err;
    std::string exit;
    std::string error;  // "" when the run succeeds
  };
  // The way the run ended decides, not what was printed: exit_1 fails although its output is valid
  // JSON, and a warning with exit status 0 is no error. The message keeps its blank lines and
  // final newline. In "\xC3(" the first byte lacks its continuation, so it alone is replaced by
  // U+FFFD and the "(" survives.
  const Row rows[] = {
      {"exit_1", "[{\"a\":1}]", "Catalog Error: Table x does not exist\n\nLINE 1\n", "1",
       "query failed: Catalog Error: Table x does not exist\n\nLINE 1\n"},
      {"exit_1_silent", "", "", "1", "query failed: "},
      {"signal", "", "half a message", "KILL", "query failed: half a message"},
      {"invalid_utf8_in_stderr", "", "bad \xC3(\n", "2", "query failed: bad \xEF\xBF\xBD(\n"},
      {"warning_on_success", "[{\"a\":1}]", "Warning: slow\n", "0", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedDuckDb program;
    program.answer(row.out, row.err, row.exit);
    const DuckDbConnection connection("w.db");
    // One scripted answer serves all three calls, which shows that querying, executing and loading
    // report a failed run with the same text.
    EXPECT_EQ(error_of(connection.query_scalar("SELECT 1")), row.error);
    EXPECT_EQ(error_of(connection.execute_sql("CREATE TABLE t (a INT)")), row.error);
    EXPECT_EQ(error_of(connection.load_jsonl("", "t", {}, "rows.jsonl")), row.error);
  }
}

TEST(DuckDbConnection, ProgramMissingFromPathIsAStartFailure) {
  TempDir empty;
  test_support::net::ScopedEnv env;
  // With PATH naming only an empty directory the program cannot be started at all, so there is no
  // standard error to quote and the message carries the system's error 2 instead.
  env.set("PATH", empty.path().string());
  EXPECT_EQ(error_of(DuckDbConnection("w.db").query_scalar("SELECT 1")),
            "query failed: failed to run duckdb CLI: No such file or directory (os error 2)");
}

TEST(DuckDbConnection, FreshnessSqlQuotesColumnAndTableWholeAndNeedsAColumn) {
  ScriptedDuckDb program;
  const DuckDbConnection connection("w.db");
  struct Row {
    const char* name;
    std::string table;
    std::optional<std::string> column;
    std::string sql;  // or the error
  };
  // The table is quoted as one identifier, so the dot in "main.events" does not split schema from
  // table. A quote inside a name is doubled: a"b becomes "a""b". An empty column is still a given
  // column; only nullopt leads to the error. The conversion to UTC comes before formatting,
  // because the Z in the format is literal text and would otherwise mislabel the time.
  const Row rows[] = {
      {"dotted_table_is_one_name", "main.events", "updated_at",
       "SELECT strftime(MAX(\"updated_at\") AT TIME ZONE 'UTC', '%Y-%m-%dT%H:%M:%SZ') FROM "
       "\"main.events\""},
      {"quotes_doubled", "we\"ird", "a\"b",
       "SELECT strftime(MAX(\"a\"\"b\") AT TIME ZONE 'UTC', '%Y-%m-%dT%H:%M:%SZ') FROM "
       "\"we\"\"ird\""},
      {"empty_column_still_used", "t", "",
       "SELECT strftime(MAX(\"\") AT TIME ZONE 'UTC', '%Y-%m-%dT%H:%M:%SZ') FROM \"t\""},
      {"no_column", "t", std::nullopt,
       "query failed: DuckDB does not support metadata-based freshness; specify a column"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto sql = connection.freshness_sql(row.table, row.column);
    EXPECT_EQ(sql ? *sql : sql.error().to_string(), row.sql);
  }
  // Building the SQL, or refusing to, starts no program; the caller has to run the text itself.
  EXPECT_TRUE(program.runs().empty());
}

TEST(DuckDbConnection, LoadJsonlReplacesTheQuotedTargetFromTheQuotedPath) {
  struct Row {
    const char* name;
    std::string dataset;
    std::string table;
    fs::path file;
    std::string sql;
  };
  // Names double their double quotes, while the path is a string literal and doubles its single
  // quotes: it's becomes 'it''s'. An empty dataset drops the qualifier together with its dot.
  const Row rows[] = {
      {"dataset_and_table", "logs", "_staging_sync_logs", "/tmp/x.jsonl",
       "CREATE OR REPLACE TABLE \"logs\".\"_staging_sync_logs\" AS SELECT * FROM "
       "read_json_auto('/tmp/x.jsonl')"},
      {"no_dataset", "", "t", "rows.jsonl",
       "CREATE OR REPLACE TABLE \"t\" AS SELECT * FROM read_json_auto('rows.jsonl')"},
      {"quotes_doubled", "d\"s", "t\"b", "/tmp/it's.jsonl",
       "CREATE OR REPLACE TABLE \"d\"\"s\".\"t\"\"b\" AS SELECT * FROM "
       "read_json_auto('/tmp/it''s.jsonl')"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedDuckDb program;
    ASSERT_EQ(error_of(DuckDbConnection("w.db").load_jsonl(row.dataset, row.table, {}, row.file)),
              "");
    // There is no "-json" argument, since a load has no rows to hand back.
    EXPECT_EQ(program.runs(), (std::vector<Args>{Args{"w.db", row.sql}}));
  }

  ScriptedDuckDb program;
  // The byte 0xFF is never valid in UTF-8, so this path cannot go into the SQL text and is refused
  // before the program starts.
  EXPECT_EQ(error_of(DuckDbConnection("w.db").load_jsonl("", "t", {}, fs::path("/tmp/\xFF.jsonl"))),
            "query failed: invalid path");
  EXPECT_TRUE(program.runs().empty());
}

// The real engine: a database file made by the test, queried as conditions and the export do.
class RealEngine : public ::testing::Test {
 protected:
  // Members are built in the order declared, and connection_ reads dir_.path() in its initializer,
  // so dir_ has to stay above it.
  RealDuckDb program_;
  TempDir dir_;
  DuckDbConnection connection_{(dir_.path() / "warehouse.db").string()};
};

TEST_F(RealEngine, AnswersQueriesStatementsAndFreshness) {
  ASSERT_EQ(error_of(connection_.execute_sql(
                "CREATE TABLE orders (id INTEGER, \"updated at\" TIMESTAMPTZ);"
                "INSERT INTO orders VALUES (1, '2024-05-01 12:00:07+02'), "
                "(2, '2024-04-30 23:00:00+00')")),
            "");
  EXPECT_EQ(connection_.query_scalar("SELECT count(*) AS n FROM orders"), json(2));
  EXPECT_EQ(connection_.query_scalar("SELECT count(*) > 1 AS ready FROM orders"), json(true));
  EXPECT_EQ(connection_.query_scalar("SELECT 1 AS b, 2 AS a"), json(2));
  // An aggregate over no rows still gives one row holding NULL, so the answer is a null value. The
  // plain SELECT with the same condition further down gives no row at all and is an error.
  EXPECT_EQ(connection_.query_scalar("SELECT max(id) AS m FROM orders WHERE id > 5"),
            json(nullptr));
  // Nested values come back as the program prints them: as text.
  EXPECT_EQ(connection_.query_scalar("SELECT list(id ORDER BY id) AS l FROM orders"),
            json("[1, 2]"));
  EXPECT_EQ(connection_.query_scalar("SELECT {'k': 1.5, 'name': 'a b'} AS s"),
            json("{'k': 1.5, 'name': a b}"));
  EXPECT_EQ(error_of(connection_.query_scalar("SELECT id FROM orders WHERE id > 5")),
            "query failed: query returned no rows");

  auto freshness = connection_.freshness_sql("orders", "updated at");
  ASSERT_TRUE(freshness);
  // 12:00:07+02 is 10:00:07 UTC on 1 May, later than the other row's 23:00 UTC on 30 April, so it
  // is the maximum. The blank in "updated at" works only because the column is quoted.
  EXPECT_EQ(connection_.query_scalar(*freshness), json("2024-05-01T10:00:07Z"));
  // A query whose text begins with a comment is still a query, not an option.
  EXPECT_EQ(connection_.query_scalar("-- how many\nSELECT count(*) FROM orders"), json(2));

  const std::string error = error_of(connection_.query_scalar("SELECT missing FROM orders"));
  // The rest of the message is the engine's own wording, so only its start and the column name are
  // checked.
  EXPECT_TRUE(error.starts_with("query failed: Binder Error: ")) << error;
  EXPECT_NE(error.find("missing"), std::string::npos) << error;

  // Reads the limit as a caller that knows only the Connection interface would: one at a time.
  const Connection& as_interface = connection_;
  EXPECT_EQ(as_interface.max_concurrency(), 1u);
}

TEST_F(RealEngine, LoadJsonlReplacesTheTableWithTheFileRows) {
  // The load statement creates the table but not its schema, so the schema has to exist first.
  ASSERT_EQ(error_of(connection_.execute_sql("CREATE SCHEMA logs")), "");
  // The apostrophe in the file name puts the doubled quote in the path literal to the test against
  // the real parser.
  const fs::path first =
      dir_.write("it's.jsonl", "{\"id\":1,\"name\":\"a\"}\n{\"id\":2,\"name\":\"b\"}\n");
  ASSERT_EQ(error_of(connection_.load_jsonl("logs", "_staging_x", {}, first)), "");
  EXPECT_EQ(connection_.query_scalar("SELECT count(*) FROM logs._staging_x"), json(2));

  const fs::path second = dir_.write("second.jsonl", "{\"id\":9,\"name\":\"z\"}\n");
  ASSERT_EQ(error_of(connection_.load_jsonl("logs", "_staging_x", {}, second)), "");
  // Had the second load added to the table, the names a and b would still be in this list.
  EXPECT_EQ(connection_.query_scalar("SELECT string_agg(name, ',') FROM logs._staging_x"),
            json("z"));
}

TEST(DuckDbConnectionPaths, RelativePathStartingWithADashIsTheFileInTheCurrentDirectory) {
  RealDuckDb program;
  TempDir dir;
  ScopedCwd cwd(dir.path());
  // Being relative, the path lands in the temporary directory only because ScopedCwd has already
  // moved there.
  const DuckDbConnection connection("-warehouse.db");
  ASSERT_EQ(error_of(connection.execute_sql("CREATE TABLE t AS SELECT 42 AS v")), "");
  EXPECT_TRUE(fs::exists(dir.path() / "-warehouse.db"));
  // The table was made by an earlier run of the program, so finding 42 shows that both calls
  // opened the same file.
  EXPECT_EQ(connection.query_scalar("SELECT v FROM t"), json(42));
}

}  // namespace
}  // namespace vesk::runtime::warehouse::duckdb
