/*
 * Checks how the credentials file is located, read and validated. read_token expands a leading ~/
 * in the path, parses the YAML and returns account id, host and token, or an error naming the
 * first problem. outcome() turns either result into one text, so a row needs a single expected
 * value. credentials_file_path is also tested by itself, which covers the choice of home directory
 * without files. Tests of the expansion set HOME first, since it decides the result.
 */
#include "runtime/dbt/cloud/credentials.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/net/scratch.h"
#include "support/temp_dir.h"

namespace vesk::runtime::dbt::cloud {
namespace {

using test_support::TempDir;
using test_support::net::ScopedEnv;

// The bars separate the three values, so a value cut short or put in the wrong place is visible.
std::string outcome(const std::expected<Credentials, DbtCloudError>& read) {
  if (!read) return read.error().to_string();
  return read->account_id + " | " + read->host + " | " + read->token;
}

// The fallback the tests expect when HOME gives nothing. It asks for the user running the tests,
// so the directory differs between machines and cannot be written into the rows. getpwuid keeps
// its result in shared storage, so the text is copied out at once.
std::string user_database_home() {
  const passwd* entry = getpwuid(getuid());
  return entry != nullptr ? entry->pw_dir : "";
}

// The order is account id, host, token, and each value is checked for presence and form before the
// next is looked at. So x1 is reported although host and token are missing too, and 'a b' is
// reported before the missing token. A null or an empty text counts as missing.
TEST(ReadToken, ChecksTheFileInOrder) {
  struct Row {
    const char* name;
    const char* yaml;
    const char* outcome;  // "{account} | {host} | {token}" or the full message
  };
  // The account id stays text: an unquoted 0042 keeps its zeros, which a number would lose, and
  // only digits are accepted, so -5 and 1.5 fail. Faults in the YAML itself, such as a repeated
  // key or a second document, are reported before any field is checked.
  const Row rows[] = {
      {"unquoted_number_kept_as_written",
       "account-id: 0042\ntoken-value: tok-1\naccount-host: cloud.getdbt.com\nother: [1]\n",
       "0042 | cloud.getdbt.com | tok-1"},
      {"quoted_values", "account-id: '7'\ntoken-value: \"t t\"\naccount-host: a-b.c\n",
       "7 | a-b.c | t t"},
      {"all_missing_names_the_account_id", "{}\n",
       "missing required field 'account-id' in credentials file"},
      {"empty_file", "", "missing required field 'account-id' in credentials file"},
      {"only_a_comment", "# nothing\n", "missing required field 'account-id' in credentials file"},
      {"null_account_id", "account-id: ~\ntoken-value: t\naccount-host: h\n",
       "missing required field 'account-id' in credentials file"},
      {"empty_account_id", "account-id: ''\ntoken-value: t\naccount-host: h\n",
       "missing required field 'account-id' in credentials file"},
      {"negative_account_id", "account-id: -5\ntoken-value: t\naccount-host: h\n",
       "account-id must be numeric, got: -5"},
      {"decimal_account_id", "account-id: 1.5\ntoken-value: t\naccount-host: h\n",
       "account-id must be numeric, got: 1.5"},
      {"blank_in_account_id", "account-id: '12 34'\ntoken-value: t\naccount-host: h\n",
       "account-id must be numeric, got: 12 34"},
      {"bad_account_id_before_missing_host", "account-id: x1\n",
       "account-id must be numeric, got: x1"},
      {"missing_host", "account-id: 1\ntoken-value: t\n",
       "missing required field 'account-host' in credentials file"},
      {"host_with_scheme",
       "account-id: 1\ntoken-value: t\naccount-host: https://cloud.getdbt.com\n",
       "account-host must be a plain hostname (letters, digits, dots, hyphens), got: "
       "https://cloud.getdbt.com"},
      {"host_with_port", "account-id: 1\ntoken-value: t\naccount-host: 'h:8443'\n",
       "account-host must be a plain hostname (letters, digits, dots, hyphens), got: h:8443"},
      {"host_with_path", "account-id: 1\ntoken-value: t\naccount-host: h/x\n",
       "account-host must be a plain hostname (letters, digits, dots, hyphens), got: h/x"},
      {"bad_host_before_missing_token", "account-id: 1\naccount-host: 'a b'\n",
       "account-host must be a plain hostname (letters, digits, dots, hyphens), got: a b"},
      {"empty_token_is_missing", "account-id: 1\ntoken-value: ''\naccount-host: h\n",
       "missing required field 'token-value' in credentials file"},
      {"null_token_is_missing", "account-id: 1\ntoken-value:\naccount-host: h\n",
       "missing required field 'token-value' in credentials file"},
      {"sequence", "- 1\n- 2\n",
       "failed to parse credentials file: invalid type: sequence, expected struct RawCredentials"},
      // The value found is named by its kind alone: a file holding just the token must not
      // bring the token into the message.
      {"scalar", "hello\n",
       "failed to parse credentials file: invalid type: string, expected struct RawCredentials"},
      {"token_alone", "dbtc_Secret-Token_123\n",
       "failed to parse credentials file: invalid type: string, expected struct RawCredentials"},
      {"quoted_token_alone", "'s3cr\"t `x`'\n",
       "failed to parse credentials file: invalid type: string, expected struct RawCredentials"},
      {"number_alone", "123456789\n",
       "failed to parse credentials file: invalid type: integer, expected struct RawCredentials"},
      {"duplicate_key", "account-id: 1\naccount-id: 2\n",
       "failed to parse credentials file: duplicate field `account-id`"},
      {"token_as_mapping", "account-id: 1\ntoken-value: {a: 1}\naccount-host: h\n",
       "failed to parse credentials file: invalid type: map, expected a string"},
      {"two_documents", "account-id: 1\n---\naccount-id: 2\n",
       "failed to parse credentials file: expected a single document, found more than one at "
       "line 3 column 1"},
      {"broken_yaml", "account-id: [1\n",
       "failed to parse credentials file: did not find expected ',' or ']' at line 2 column 1, "
       "while parsing a flow sequence at line 1 column 13"},
  };
  TempDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets a file named after it, so a row's name has to be unique and usable as a file
    // name.
    const auto path = dir.write(std::string(row.name) + ".yml", row.yaml);
    EXPECT_EQ(outcome(read_token(path.string())), row.outcome);
  }
}

TEST(ReadToken, ReportsTheFileThatCannotBeRead) {
  TempDir dir;
  // Built from the temporary directory, as the message repeats the path in full and that path is
  // known only at run time.
  const std::string missing = (dir.path() / "absent.yml").string();
  EXPECT_EQ(outcome(read_token(missing)), "failed to read credentials file: " + missing +
                                              ": No such file or directory (os error 2)");
  EXPECT_EQ(
      outcome(read_token(dir.path().string())),
      "failed to read credentials file: " + dir.path().string() + ": Is a directory (os error 21)");
  // open() would stop at the NUL and read the file named by the text before it.
  const auto real = dir.write("real.yml", "account-id: 1\ntoken-value: t\naccount-host: h\n");
  // The length 5 is needed because a std::string made from the bare literal would end at its
  // leading NUL. The file real.yml exists and is valid, so a path cut off at the NUL would read it
  // successfully and the test would notice.
  EXPECT_EQ(outcome(read_token(real.string() + std::string("\0.bak", 5))),
            "failed to read credentials file: the path holds a NUL character");
}

// The first part reads a real file below a temporary home, and the table then checks the resulting
// paths alone.
TEST(ReadToken, ExpandsTheHomeDirectory) {
  TempDir home;
  home.write(".dbt/dbt_cloud.yml", "account-id: 9\ntoken-value: t\naccount-host: h\n");
  ScopedEnv env;
  env.set("HOME", home.path().string());
  EXPECT_EQ(outcome(read_token("~/.dbt/dbt_cloud.yml")), "9 | h | t");
  // The message must show the expanded path, which tells the user where the file was looked for.
  EXPECT_EQ(outcome(read_token("~/.dbt/other.yml")),
            "failed to read credentials file: " + (home.path() / ".dbt/other.yml").string() +
                ": No such file or directory (os error 2)");

  struct Row {
    const char* name;
    const char* home;  // nullptr: unset
    const char* written;
    std::string path;
  };
  const std::string database = user_database_home();
  // An empty fallback would make the expected path "/x.yml" and say nothing about the user
  // database, so the test stops here instead.
  ASSERT_FALSE(database.empty());
  // Only a leading ~/ is replaced. A lone ~, another user's ~bob and a ~ further inside stay as
  // written. A HOME ending in a slash does not double it: /srv/h/ with ~/x.yml gives /srv/h/x.yml.
  const Row rows[] = {
      {"home_set", "/srv/h", "~/.dbt/dbt_cloud.yml", "/srv/h/.dbt/dbt_cloud.yml"},
      {"home_with_slash", "/srv/h/", "~/x.yml", "/srv/h/x.yml"},
      {"home_empty_uses_user_database", "", "~/x.yml", database + "/x.yml"},
      {"home_unset_uses_user_database", nullptr, "~/x.yml", database + "/x.yml"},
      {"tilde_alone_as_written", "/srv/h", "~", "~"},
      {"other_user_as_written", "/srv/h", "~bob/x.yml", "~bob/x.yml"},
      {"tilde_inside_as_written", "/srv/h", "./~/x.yml", "./~/x.yml"},
      {"absolute_as_written", "/srv/h", "/etc/x.yml", "/etc/x.yml"},
      {"relative_as_written", "/srv/h", "conf/x.yml", "conf/x.yml"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedEnv scoped;
    // Unset and empty are separate cases that must both lead to the user database. A null pointer
    // marks the first, since an empty text already stands for the second.
    if (row.home != nullptr) {
      scoped.set("HOME", row.home);
    } else {
      scoped.unset("HOME");
    }
    EXPECT_EQ(credentials_file_path(row.written).string(), row.path);
  }
}

}  // namespace
}  // namespace vesk::runtime::dbt::cloud
