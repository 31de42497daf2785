#include "runtime/serve/halt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/dir_entries.h"
#include "support/temp_dir.h"

namespace vesk::runtime::serve {
namespace {

namespace fs = std::filesystem;
using test_support::dir_entries;
using test_support::read_file;
using test_support::TempDir;

// Each reading is one second after the one before, starting at 2024-03-05T10:15:30.120Z: a halt
// that read the time per record would stamp its records apart.
class TickingClock final : public platform::time::Clock {
 public:
  platform::time::SysTime now() const override {
    return platform::time::SysTime{std::chrono::milliseconds(1709633730120) +
                                   std::chrono::seconds(readings_++)};
  }

 private:
  mutable std::atomic<int> readings_{0};
};

std::string halted_record(const std::string& asset, const std::string& reason,
                          const std::string& at) {
  return "{\n  \"asset_name\": \"" + asset + "\",\n  \"reason\": \"" + reason +
         "\",\n  \"suspended_at\": \"" + at + "\"\n}";
}

// A compiled target holding a file per name; the graph is empty, as halt reads only the files.
void write_target(const TempDir& dir, const std::vector<std::string>& names) {
  dir.write("target/graph.json", R"({"nodes": [], "edges": []})");
  for (const std::string& name : names) dir.write("target/assets/" + name + ".yaml", "");
}

std::string outcome(const std::expected<std::vector<std::string>, ServeError>& halted) {
  if (!halted) return halted.error().to_string();
  std::string text;
  for (const std::string& name : *halted) text += name + ";";
  return text;
}

TEST(Halt, SuspendsEveryAssetNotSuspendedYetAtOneTime) {
  TempDir dir;
  write_target(dir, {"orders", "customers", "revenue"});
  // Serve suspended "revenue" before: its record stays as serve wrote it.
  const std::string serve_record =
      R"({"asset_name": "revenue", "reason": "3 consecutive sync failures", )"
      R"("suspended_at": "2024-01-01T00:00:00+00:00", "execution_id": "e1"})";
  dir.write("state/suspended/revenue.json", serve_record);
  const TickingClock clock;

  auto first = halt(dir.path() / "target", "maintenance", dir.path() / "state", clock);
  EXPECT_EQ(outcome(first), "customers;orders;");
  const fs::path suspended = dir.path() / "state" / "suspended";
  EXPECT_EQ(dir_entries(suspended),
            (std::vector<std::string>{"customers.json", "orders.json", "revenue.json"}));
  EXPECT_EQ(read_file(suspended / "orders.json"),
            halted_record("orders", "maintenance", "2024-03-05T10:15:30.120+00:00"));
  EXPECT_EQ(read_file(suspended / "customers.json"),
            halted_record("customers", "maintenance", "2024-03-05T10:15:30.120+00:00"));
  EXPECT_EQ(read_file(suspended / "revenue.json"), serve_record);

  // A second halt with another reason finds every asset suspended: nothing written or reported.
  auto second = halt(dir.path() / "target", "another reason", dir.path() / "state", clock);
  EXPECT_EQ(outcome(second), "");
  EXPECT_EQ(read_file(suspended / "orders.json"),
            halted_record("orders", "maintenance", "2024-03-05T10:15:30.120+00:00"));
}

TEST(Halt, FailuresAndWhatStaysWritten) {
  struct Row {
    const char* name;
    std::vector<std::string> assets;  // empty: no compiled target at all
    const char* suspended_file;       // a regular file written at "state/suspended", or ""
    const char* error;
    std::vector<std::string> written;  // entries of "state/suspended" afterwards
  };
  const Row rows[] = {
      {"no_target",
       {},
       "",
       "compile error: failed to read assets directory: "
       "No such file or directory (os error 2)",
       {}},
      // '\' cannot be in a record's file name; the record of the name before it stays.
      {"refused_name_after_a_record",
       {"a", "a\\b"},
       "",
       "storage error: invalid filename: a\\b",
       {"a.json"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    if (!row.assets.empty()) write_target(dir, row.assets);
    auto halted = halt(dir.path() / "target", "why", dir.path() / "state");
    EXPECT_EQ(outcome(halted), row.error);
    EXPECT_EQ(dir_entries(dir.path() / "state" / "suspended"), row.written);
  }
}

TEST(Halt, StateDirectoryThatCannotHoldRecords) {
  TempDir dir;
  write_target(dir, {"orders"});
  dir.write("state/suspended", "a file where the directory belongs");
  auto halted = halt(dir.path() / "target", "why", dir.path() / "state");
  EXPECT_EQ(outcome(halted), "storage error: I/O error: Not a directory (os error 20)");
}

}  // namespace
}  // namespace vesk::runtime::serve
