#include "runtime/dbt/load_manifest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "support/dbt_stand_in.h"
#include "support/net/scratch.h"
#include "support/temp_dir.h"

namespace vesk::runtime::dbt {
namespace {

using Strings = std::vector<std::string>;
using test_support::StandInProject;

// Members are built in the order written: project_ needs the path of dir_, and project_dir_ needs
// project_, so moving them would read a member before it exists.
class LoadManifest : public ::testing::Test {
 protected:
  test_support::TempDir dir_;
  test_support::DbtOnPath dbt_;
  StandInProject project_{dir_.path() / "shop"};
  std::string project_dir_ = project_.dir().string();
};

TEST_F(LoadManifest, RunsDbtCompileInACleanEnvironmentAndReturnsTheManifestText) {
  test_support::net::ScopedEnv env;
  // The comparison of the whole environment below fails if this host variable reaches the child.
  env.set("VESK_TEST_SECRET", "not for dbt");
  env.set("LANG", "C.UTF-8");
  // With LANG set and LC_ALL unset, the test meets both cases of the copied list: an unset name
  // has to be absent from the child's environment, not present with an empty value.
  env.unset("LC_ALL");
  project_.manifest(R"({"nodes": {}})");

  // "${HOME}/dbt" is expanded from the host environment, while "PLAIN" passes through as it is.
  // HOME must be set where this test runs, since the expected value is built from it too.
  auto text = load_manifest(project_dir_, "jaffle", "dev", "/profiles",
                            {{"DBT_HOME", "${HOME}/dbt"}, {"PLAIN", "value"}});
  ASSERT_TRUE(text.has_value()) << text.error().to_string();
  EXPECT_EQ(*text, R"({"nodes": {}})");
  // Comparing the whole list of runs also proves that dbt is started once and that the flags come
  // in this order.
  EXPECT_EQ(project_.runs(),
            (std::vector<Strings>{{"compile", "--project-dir", project_dir_, "--profile", "jaffle",
                                   "--target", "dev", "--profiles-dir", "/profiles"}}));
  // Only the copied host variables that are set, then the Origin's own entries.
  std::map<std::string, std::string> expected = {
      {"DBT_HOME", std::string(std::getenv("HOME")) + "/dbt"}, {"PLAIN", "value"}};
  for (const char* name :
       {"PATH", "HOME", "USER", "LOGNAME", "LANG", "LC_ALL", "LC_CTYPE", "TZ", "TMPDIR"}) {
    if (const char* value = std::getenv(name)) expected[name] = value;
  }
  // Map equality works both ways: a missing variable fails the test as surely as an extra one.
  EXPECT_EQ(project_.env(1), expected);
}

// An empty profile is still a value, so "--profile" is followed by an empty argument; an absent
// target or profiles directory drops the flag together with its value.
TEST_F(LoadManifest, PassesAnEmptyProfileAndLeavesOutAbsentSettings) {
  project_.manifest("{}");
  ASSERT_TRUE(load_manifest(project_dir_, "", std::nullopt, std::nullopt, {}).has_value());
  EXPECT_EQ(project_.runs(),
            (std::vector<Strings>{{"compile", "--project-dir", project_dir_, "--profile", ""}}));
}

TEST_F(LoadManifest, ReportsEachFailure) {
  struct Row {
    const char* name;
    std::string out;
    std::string err;
    // Either a decimal exit status or, as in "KILL", the name of a signal that ends the run.
    std::string exit;
    subprocess::EnvMap env;
    std::string manifest;  // left by the run unless empty
    std::string error;
  };
  const std::string manifest_path = project_dir_ + "/target/manifest.json";
  const Row rows[] = {
      {"exit_code_with_standard_error",
       "progress\n",
       " \n boom \n",
       "2",
       {},
       "",
       "origin expansion failed: dbt compile exited with exit status: 2: boom"},
      {"killed",
       "",
       "",
       "KILL",
       {},
       "",
       "origin expansion failed: dbt compile exited with signal: 9 (SIGKILL): "},
      {"error_on_standard_output_only",
       "Compilation Error in model orders\n  bad ref\n",
       "",
       "1",
       {},
       "",
       "origin expansion failed: dbt compile exited with exit status: 1: Compilation Error in "
       "model orders\n  bad ref"},
      {"undecodable_output_replaced",
       "",
       "bad \xFF byte",
       "3",
       {},
       "",
       "origin expansion failed: dbt compile exited with exit status: 3: bad \uFFFD byte"},
      {"no_manifest_left",
       "",
       "",
       "0",
       {},
       "",
       "failed to read assets directory: failed to read " + manifest_path +
           ": No such file or directory (os error 2)"},
      {"manifest_not_utf8",
       "",
       "",
       "0",
       {},
       "{\"\xC3\x28\": 1}",
       "failed to read assets directory: failed to read " + manifest_path +
           ": file is not valid UTF-8"},
      {"undefined_variable",
       "",
       "",
       "0",
       {{"TOKEN", "${VESK_TEST_UNDEFINED}"}},
       "",
       "origin expansion failed: env resolution error: undefined environment variable "
       "'VESK_TEST_UNDEFINED' referenced in ${...} template"},
      {"dbt_not_found",
       "",
       "",
       "0",
       {{"PATH", "/nonexistent"}},
       "",
       "origin expansion failed: failed to execute dbt: No such file or directory (os error 2)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(project_.dir() / "target");
    std::filesystem::remove(project_.dir() / "stand-in" / "manifest.json");
    if (!row.manifest.empty()) project_.manifest(row.manifest);
    project_.answer(row.out, row.err, row.exit);
    auto text = load_manifest(project_dir_, "p", std::nullopt, std::nullopt, row.env);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().to_string(), row.error);
  }
}

// No manifest is prepared, so the run succeeds and reading its result fails. Callers can tell the
// cause from the stored code without parsing the message.
TEST_F(LoadManifest, KeepsTheKindOfTheReadError) {
  auto text = load_manifest(project_dir_, "p", std::nullopt, std::nullopt, {});
  ASSERT_FALSE(text.has_value());
  const auto* io = std::get_if<DbtError::Io>(&text.error().variant);
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->code, std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace vesk::runtime::dbt
