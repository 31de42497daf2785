#include "runtime/warehouse/duckdb/database_file_gate.h"

#include <gtest/gtest.h>

#include <expected>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <thread>

#include "runtime/warehouse/duckdb/duckdb_connection.h"
#include "support/duckdb_stand_in.h"
#include "support/net/scratch.h"
#include "support/temp_dir.h"

namespace vesk::runtime::warehouse::duckdb {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::TempDir;
using Answer = std::expected<json, ConnectionError>;

std::string text_of(const Answer& answer) {
  return answer ? answer->dump() : answer.error().to_string();
}

// Runs the test's body in `dir` and goes back afterwards.
class ScopedCwd {
 public:
  explicit ScopedCwd(const fs::path& dir) : previous_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

TEST(DatabaseFileKey, EveryWayOfNamingOneFileGivesOneKey) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  dir.write("w.db", "");
  dir.write("sub/v.db", "");
  fs::create_symlink("w.db", dir.path() / "link.db");
  fs::create_directory_symlink("sub", dir.path() / "sublink");
  const fs::path root = fs::canonical(dir.path());

  struct Row {
    const char* name;
    std::string path;
    fs::path file;
  };
  const Row rows[] = {
      {"relative", "w.db", root / "w.db"},
      {"dot_slash", "./w.db", root / "w.db"},
      {"dot_dot", "sub/../w.db", root / "w.db"},
      {"absolute", (dir.path() / "w.db").string(), root / "w.db"},
      {"link_to_the_file", "link.db", root / "w.db"},
      {"through_a_linked_directory", "sublink/v.db", root / "sub" / "v.db"},
      {"other_file", "sub/v.db", root / "sub" / "v.db"},
      // The program creates a missing file, so a file to come has its key too.
      {"missing_file", "./new.db", root / "new.db"},
      {"missing_directory", "sublink/later/x.db", root / "sub" / "later" / "x.db"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(database_file_key(row.path), row.file.string());
  }
}

TEST(DatabaseFileGate, OneTurnPerFileAtATime) {
  std::stop_source stopped;
  stopped.request_stop();
  auto first = enter_database_file("/data/a.db", {});
  ASSERT_TRUE(first);
  // A caller that has stopped still gets a free turn, but does not wait for a busy one.
  EXPECT_FALSE(enter_database_file("/data/a.db", stopped.get_token()));
  EXPECT_TRUE(enter_database_file("/data/b.db", stopped.get_token()));

  // A waiting caller gets the turn once it is given back.
  auto waiting = std::async(std::launch::async,
                            [] { return enter_database_file("/data/a.db", {}).has_value(); });
  first.reset();
  EXPECT_TRUE(waiting.get());
  EXPECT_TRUE(enter_database_file("/data/a.db", stopped.get_token()));
}

TEST(DatabaseFileGate, QueryWaitingForItsTurnStopsWithoutRunning) {
  test_support::ScriptedDuckDb program;
  program.answer("[{\"a\":true}]");
  TempDir dir;
  const DuckDbConnection connection((dir.path() / "w.db").string());
  auto turn = enter_database_file(database_file_key(connection.path()), {});
  ASSERT_TRUE(turn);

  std::stop_source stop;
  auto query = std::async(std::launch::async, [&] {
    return connection.query_scalar_stoppable("SELECT true", {stop.get_token()});
  });
  stop.request_stop();
  EXPECT_EQ(text_of(query.get()), "query failed: query stopped before it finished");
  EXPECT_TRUE(program.runs().empty());
}

TEST(DatabaseFileGate, ConnectionsNamingOneFileDifferentlyNeverOverlap) {
  // Each run holds "{path}.busy" for a while; a run that finds it held fails, as a second
  // program on one file fails on its lock. "w.db.busy" and "./w.db.busy" are one directory.
  test_support::ScriptedDuckDb program;
  program.answer("[{\"a\":true}]");
  test_support::net::ScopedEnv env;
  env.set("DUCKDB_SCRIPT_HOLD", "0.2");
  TempDir dir;
  ScopedCwd cwd(dir.path());
  const DuckDbConnection plain("w.db");
  const DuckDbConnection dotted("./w.db");
  auto a = std::async(std::launch::async, [&] { return plain.query_scalar("SELECT true"); });
  auto b = std::async(std::launch::async, [&] { return dotted.query_scalar("SELECT true"); });
  EXPECT_EQ(text_of(a.get()), "true");
  EXPECT_EQ(text_of(b.get()), "true");
  EXPECT_EQ(plain.concurrency_key(), dotted.concurrency_key());
  EXPECT_EQ(program.runs().size(), 2u);
}

TEST(DatabaseFileGate, TwoFilesRunSideBySide) {
  // A program that answers only once the program on the other file has started: runs on two
  // files meet only when they are allowed to run at the same time.
  TempDir bin;
  const fs::path script = bin.write(
      "duckdb",
      "#!/bin/sh\n"
      "touch \"$1.started\"\n"
      "case \"$1\" in *a.db) other=\"${1%a.db}b.db\" ;; *) other=\"${1%b.db}a.db\" ;; esac\n"
      "i=0\n"
      "while [ ! -e \"$other.started\" ]; do\n"
      "  i=$((i + 1)); if [ \"$i\" -gt 3000 ]; then echo 'ran alone' >&2; exit 1; fi\n"
      "  sleep 0.01\n"
      "done\n"
      "echo '[{\"a\":true}]'\n");
  fs::permissions(script, fs::perms::owner_all);
  test_support::net::ScopedEnv env;
  env.set("PATH", bin.path().string() + ":/usr/bin:/bin");
  TempDir dir;
  const DuckDbConnection a((dir.path() / "a.db").string());
  const DuckDbConnection b((dir.path() / "b.db").string());
  auto on_a = std::async(std::launch::async, [&] { return a.query_scalar("SELECT true"); });
  auto on_b = std::async(std::launch::async, [&] { return b.query_scalar("SELECT true"); });
  EXPECT_EQ(text_of(on_a.get()), "true");
  EXPECT_EQ(text_of(on_b.get()), "true");
  EXPECT_NE(a.concurrency_key(), b.concurrency_key());
}

}  // namespace
}  // namespace vesk::runtime::warehouse::duckdb
