#include "runtime/dbt/dbt_debug.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/dbt_stand_in.h"
#include "support/net/scratch.h"
#include "support/temp_dir.h"

namespace vesk::runtime::dbt {
namespace {

using Strings = std::vector<std::string>;

// "ok", "not run", or "failed: {output}".
std::string outcome(const std::expected<void, DbtDebugFailure>& result) {
  if (result) return "ok";
  // Absent output is what tells a dbt that never started from one that failed, even if the latter
  // printed nothing.
  if (!result.error().output) return "not run";
  return "failed: " + *result.error().output;
}

TEST(RunDbtDebug, RunsDbtDebugInTheHostEnvironment) {
  test_support::TempDir dir;
  test_support::DbtOnPath dbt;
  test_support::net::ScopedEnv env;
  env.set("VESK_TEST_SECRET", "for dbt debug");
  test_support::StandInProject project(dir.path() / "shop");
  const std::string project_dir = project.dir().string();

  EXPECT_EQ(outcome(run_dbt_debug(project_dir, "jaffle", std::nullopt)), "ok");
  EXPECT_EQ(outcome(run_dbt_debug(project_dir, "", "prod")), "ok");
  // Without a target the `--target` flag is left out altogether, whereas an empty profile is still
  // passed as an empty argument.
  EXPECT_EQ(project.runs(),
            (std::vector<Strings>{
                {"debug", "--project-dir", project_dir, "--profile", "jaffle"},
                {"debug", "--project-dir", project_dir, "--profile", "", "--target", "prod"}}));
  EXPECT_EQ(project.env(1).at("VESK_TEST_SECRET"), "for dbt debug");
}

TEST(RunDbtDebug, ReportsEachOutcome) {
  struct Row {
    const char* name;
    std::string out;
    std::string err;
    std::string exit;
    std::string outcome;
  };
  // The exit state alone decides success. A failure carries standard output with the white space
  // at both ends removed and leaves standard error out; a killed process still reports what it had
  // printed.
  const Row rows[] = {
      {"success_whatever_it_prints", "All checks passed!\n", "warning\n", "0", "ok"},
      {"failure_carries_standard_output", "\n  Connection test: ERROR\n\n", "ignored", "1",
       "failed: Connection test: ERROR"},
      {"killed", "partial", "", "KILL", "failed: partial"},
  };
  test_support::TempDir dir;
  test_support::DbtOnPath dbt;
  test_support::StandInProject project(dir.path() / "shop");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    project.answer(row.out, row.err, row.exit);
    EXPECT_EQ(outcome(run_dbt_debug(project.dir().string(), "p", std::nullopt)), row.outcome);
  }
}

TEST(RunDbtDebug, CannotRunWithoutDbt) {
  test_support::net::ScopedEnv env;
  // Hides any dbt installed on the machine, so starting it must fail.
  env.set("PATH", "/nonexistent");
  EXPECT_EQ(outcome(run_dbt_debug("project", "p", std::nullopt)), "not run");
}

}  // namespace
}  // namespace vesk::runtime::dbt
