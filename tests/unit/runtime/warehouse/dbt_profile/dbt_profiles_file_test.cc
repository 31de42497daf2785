/*
 * Checks the reading of dbt's profiles.yml, from finding the file to picking one output and
 * reading its fields. Loading validates the whole file at once, so a fault in one profile refuses
 * them all. After that, resolve chooses an output by exact profile and target name, and
 * profiles_info lists what there is. Fields stay as parsed YAML until a caller reads them as a
 * type, so templates and numbers are kept as written. Errors are compared as full text because
 * they are what users see.
 */
#include "runtime/warehouse/dbt_profile/dbt_profiles_file.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/yaml/reader.h"
#include "support/net/scratch.h"
#include "support/temp_dir.h"

namespace vesk::runtime::warehouse::dbt_profile {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::net::ScopedEnv;

// The ci output is an alias of dev and must resolve to the same fields. broken_default names a
// target that its outputs lack, which is accepted on loading and fails only when resolved.
constexpr const char* profiles = R"(
shop:
  target: dev
  threads: 4            # a profile's other keys are ignored
  outputs:
    dev: &dev
      type: duckdb
      path: dev.db
      port: 5432
      password: "{{ env_var('SHOP_PASSWORD') }}"
      schema: ~
    prod:
      type: duckdb
      path: prod.db
      port: 6543
    ci: *dev
broken_default:
  target: qa
  outputs:
    dev: {type: duckdb, path: a.db}
empty:
  target: dev
  outputs: {}
)";

// An empty result means the file loaded. Comparing with "" instead of testing the value makes a
// failed assertion print the error.
std::string error_of(const std::expected<DbtProfilesFile, DbtProfileError>& file) {
  return file ? "" : file.error().to_string();
}

TEST(DbtProfilesFile, ResolvesTheGivenOrDefaultTarget) {
  TempDir dir;
  auto file = DbtProfilesFile::load(dir.write("profiles.yml", profiles));
  ASSERT_EQ(error_of(file), "");
  struct Row {
    const char* name;
    std::string profile;
    std::optional<std::string> target;
    std::string path;  // the output's "path", or the error
  };
  // Without a target the profile's own default is used, and a default that names no output gives
  // the same message as a wrong target passed in. Names are compared with case.
  const Row rows[] = {
      {"default_target", "shop", std::nullopt, "dev.db"},
      {"named_target", "shop", "prod", "prod.db"},
      {"alias_of_another_output", "shop", "ci", "dev.db"},
      {"unknown_target", "shop", "staging", "target 'staging' not found in profile 'shop'"},
      {"target_case_differs", "shop", "Dev", "target 'Dev' not found in profile 'shop'"},
      {"default_names_no_output", "broken_default", std::nullopt,
       "target 'qa' not found in profile 'broken_default'"},
      {"no_outputs", "empty", std::nullopt, "target 'dev' not found in profile 'empty'"},
      {"profile_case_differs", "Shop", std::nullopt, "profile 'Shop' not found in profiles.yml"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto output = file->resolve(row.profile, row.target);
    if (!output) {
      // For a failing row the path column holds the expected error, so there is no output left to
      // inspect.
      EXPECT_EQ(output.error().to_string(), row.path);
      continue;
    }
    EXPECT_EQ(output->get().adapter_type, "duckdb");
    auto path = platform::yaml::read_string(output->get().fields.at("path"));
    // The fallback "?" matches no row, so a path that cannot be read as text fails the comparison.
    EXPECT_EQ(path.value_or("?"), row.path);
  }
}

TEST(DbtProfilesFile, KeepsOutputFieldsAsParsedAndUnrendered) {
  TempDir dir;
  auto loaded = DbtProfilesFile::load(dir.write("profiles.yml", profiles));
  ASSERT_EQ(error_of(loaded), "");
  // Moving the file keeps the fields' views valid.
  const DbtProfilesFile file = std::move(*loaded);
  // The reference points at fields that outlive the temporary result of resolve, so it can be used
  // while the file object lives.
  const OutputFields& fields = file.resolve("shop", "prod")->get().fields;
  // The type is taken out into adapter_type, so what remains is the adapter's own settings.
  EXPECT_FALSE(fields.contains("type"));
  // The same field is read twice: as a number it succeeds, as text it is refused, so no conversion
  // happens behind the caller's back.
  EXPECT_EQ(platform::yaml::read_u64(fields.at("port")).value_or(0), 6543u);
  EXPECT_EQ(platform::yaml::read_string(fields.at("port")).error().to_string(),
            "invalid type: integer `6543`, expected a string");
  // Read through the alias, so both the template text and the null must have come across from dev.
  const OutputFields& dev = file.resolve("shop", "ci")->get().fields;
  EXPECT_EQ(platform::yaml::read_string(dev.at("password")).value_or("?"),
            "{{ env_var('SHOP_PASSWORD') }}");
  // A key written with ~ is present and null, which differs from a key that is absent.
  EXPECT_TRUE(dev.at("schema").is_null());
}

TEST(DbtProfilesFile, ListsProfilesAndTargetsInByteOrder) {
  TempDir dir;
  // Profiles and targets are written out of order on purpose, and main names no output, which
  // listing does not mind.
  auto file = DbtProfilesFile::load(dir.write("profiles.yml", R"(
zeta:
  target: qa
  outputs:
    prod: {type: snowflake}
    dev: {type: duckdb}
    Dev: {type: duckdb}
alpha:
  target: main
  outputs: {}
)"));
  ASSERT_EQ(error_of(file), "");
  const std::vector<ProfileInfo> infos = file->profiles_info();
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0].name, "alpha");
  EXPECT_EQ(infos[0].default_target, "main");
  EXPECT_TRUE(infos[0].targets.empty());
  EXPECT_EQ(infos[1].name, "zeta");
  EXPECT_EQ(infos[1].default_target, "qa");
  // Byte order puts capitals first: D is 0x44 and d is 0x64, so "Dev" precedes "dev".
  EXPECT_EQ(infos[1].targets, (std::vector<std::string_view>{"Dev", "dev", "prod"}));
}

TEST(DbtProfilesFile, RefusesFilesThatAreNotProfiles) {
  struct Row {
    const char* name;
    std::string text;
    std::string error;
  };
  const Row rows[] = {
      {"empty_file", "", "failed to parse profiles.yml: the file holds no YAML document"},
      {"only_a_comment", "# nothing here\n",
       "failed to parse profiles.yml: the file holds no YAML document"},
      {"two_documents", "a:\n  target: x\n  outputs: {}\n---\nb: 1\n",
       "failed to parse profiles.yml: expected a single document, found more than one at line 5 "
       "column 1"},
      {"profile_without_target", "p:\n  outputs:\n    dev: {type: duckdb}\n",
       "failed to parse profiles.yml: missing field `target`"},
      {"profile_without_outputs", "p:\n  target: dev\n",
       "failed to parse profiles.yml: missing field `outputs`"},
      {"output_without_type", "p:\n  target: dev\n  outputs:\n    dev: {path: a.db}\n",
       "failed to parse profiles.yml: missing field `type`"},
      {"output_left_empty", "p:\n  target: dev\n  outputs:\n    dev:\n",
       "failed to parse profiles.yml: missing field `type`"},
      {"target_twice", "p:\n  target: dev\n  target: prod\n  outputs: {}\n",
       "failed to parse profiles.yml: duplicate field `target`"},
      {"type_twice", "p:\n  target: dev\n  outputs:\n    dev: {type: duckdb, type: duckdb}\n",
       "failed to parse profiles.yml: duplicate field `type`"},
      {"type_not_text", "p:\n  target: dev\n  outputs:\n    dev: {type: 5}\n",
       "failed to parse profiles.yml: invalid type: integer, expected a string"},
      // A password written at the wrong indentation is read as a profile or an output: the
      // message names the kind of value found, never the password.
      {"password_as_a_profile", "p:\n  target: dev\n  outputs: {}\npassword: hunter2\n",
       "failed to parse profiles.yml: invalid type: string, expected struct RawProfile"},
      {"password_as_an_output",
       "p:\n  target: dev\n  outputs:\n    dev: {type: duckdb}\n    password: 'hunter 2'\n",
       "failed to parse profiles.yml: invalid type: string, expected struct AdapterConfig"},
      {"numeric_password_as_a_profile", "p:\n  target: dev\n  outputs: {}\npassword: 123456\n",
       "failed to parse profiles.yml: invalid type: integer, expected struct RawProfile"},
      {"general_settings_block", "config:\n  send_anonymous_usage_stats: false\n",
       "failed to parse profiles.yml: missing field `target`"},
      {"profile_not_a_mapping", "p: [dev]\n",
       "failed to parse profiles.yml: invalid type: sequence, expected struct RawProfile"},
      {"output_not_a_mapping", "p:\n  target: dev\n  outputs:\n    dev: [duckdb]\n",
       "failed to parse profiles.yml: invalid type: sequence, expected struct AdapterConfig"},
      {"top_level_list", "- p\n",
       "failed to parse profiles.yml: invalid type: sequence, expected a map"},
      {"yaml_syntax", "p:\n  target: [dev\n",
       "failed to parse profiles.yml: did not find expected ',' or ']' at line 3 column 1, while "
       "parsing a flow sequence at line 2 column 11"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new directory for each row, so no file is left over from the row before.
    TempDir dir;
    EXPECT_EQ(error_of(DbtProfilesFile::load(dir.write("profiles.yml", row.text))), row.error);
  }
}

TEST(DbtProfilesFile, ReportsFilesThatCannotBeFoundOrRead) {
  TempDir dir;
  const fs::path not_a_dir = dir.write("plain", "x");
  // A directory with the expected name can be found but not read, which separates the "failed to
  // read" message from "not found".
  fs::create_directory(dir.path() / "profiles.yml");
  struct Row {
    const char* name;
    fs::path path;
    std::string error;
  };
  // A path that runs through a plain file counts as not found, like a missing directory. A byte
  // that is not UTF-8 is shown as U+FFFD (EF BF BD), which keeps the message valid text. The
  // explicit length 2 keeps the NUL in the last path.
  const Row rows[] = {
      {"missing", dir.path() / "none" / "profiles.yml",
       "profiles.yml not found at " + (dir.path() / "none" / "profiles.yml").string()},
      {"through_a_file", not_a_dir / "profiles.yml",
       "profiles.yml not found at " + (not_a_dir / "profiles.yml").string()},
      {"not_utf8_path", dir.path() / "caf\xE9" / "profiles.yml",
       "profiles.yml not found at " + dir.path().string() + "/caf\xEF\xBF\xBD/profiles.yml"},
      {"a_directory", dir.path() / "profiles.yml",
       "failed to read profiles.yml: Is a directory (os error 21)"},
      {"not_utf8_content", dir.write("latin1.yml", "p:\n  target: caf\xE9\n"),
       "failed to read profiles.yml: the file is not UTF-8 text"},
      // Cut short at the NUL, the path would name this readable file instead.
      {"nul_in_path",
       fs::path(dir.write("real.yml", "p:\n  target: dev\n").string() + std::string("\0x", 2)),
       "failed to read profiles.yml: the path holds a NUL character"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(error_of(DbtProfilesFile::load(row.path)), row.error);
  }
}

TEST(DbtProfilesFile, DefaultLocationIsUnderTheHomeDirectoryAtCallTime) {
  TempDir dir;
  ScopedEnv env;
  // Nothing exists under "ana" yet, so the first load fails and its message shows the location
  // that was tried.
  env.set("HOME", (dir.path() / "ana").string());
  EXPECT_EQ(error_of(DbtProfilesFile::load_default()),
            "profiles.yml not found at " + dir.path().string() + "/ana/.dbt/profiles.yml");

  // HOME stays the same and only the file is new, so the second load succeeds because the location
  // is looked at again on each call.
  dir.write("ana/.dbt/profiles.yml", "p:\n  target: dev\n  outputs:\n    dev: {type: duckdb}\n");
  auto file = DbtProfilesFile::load_default();
  ASSERT_EQ(error_of(file), "");
  EXPECT_TRUE(file->profiles().contains("p"));

  // Without HOME (or with it empty), the user database's entry.
  const passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  // Copied into a path at once, since getpwuid returns static storage that a later call may
  // overwrite.
  const fs::path expected = fs::path(entry->pw_dir) / ".dbt" / "profiles.yml";
  // Empty and unset are tried separately, because getenv tells them apart: an empty value is not
  // null and would give the relative path .dbt/profiles.yml.
  env.set("HOME", "");
  EXPECT_EQ(default_profiles_path(), expected);
  env.unset("HOME");
  EXPECT_EQ(default_profiles_path(), expected);
}

}  // namespace
}  // namespace vesk::runtime::warehouse::dbt_profile
