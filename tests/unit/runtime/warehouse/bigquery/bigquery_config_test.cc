/*
 * Checks how one output of a dbt profiles file becomes BigQuery settings, and which outputs are
 * refused. The profiles text is written to a scratch file and loaded once; each row then names a
 * target, which outcome resolves and hands to BigQueryConfig::from_output. Settings and errors
 * both come back as one line of text, so a single comparison covers them.
 */
#include "runtime/warehouse/bigquery/bigquery_config.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "runtime/warehouse/dbt_profile/dbt_profiles_file.h"
#include "support/temp_dir.h"

namespace vesk::runtime::warehouse::bigquery {
namespace {

// An output's key is the target that a row asks for, so the two must be renamed together. The
// !!str tag makes 123 a text, which is accepted as a project; the untagged 5 is a number and
// counts as missing.
constexpr const char* profiles = R"(
shop:
  target: plain
  outputs:
    plain: {type: bigquery, project: p, dataset: d}
    empty_texts: {type: bigquery, project: "", dataset: ""}
    tagged: {type: bigquery, project: !!str 123, dataset: d}
    no_project: {type: bigquery, dataset: d}
    project_number: {type: bigquery, project: 5, dataset: d}
    no_dataset: {type: bigquery, project: p, schema: d}
    numeric_method: {type: bigquery, project: p, dataset: d, method: 3, keyfile: k.json}
    oauth_keyfile_ignored: {type: bigquery, project: p, dataset: d, method: oauth, keyfile: k.json}
    oauth_secrets: {type: bigquery, project: p, dataset: d, method: oauth-secrets, token: t}
    service_account: {type: bigquery, project: p, dataset: d, method: service-account, keyfile: k.json}
    service_account_no_keyfile: {type: bigquery, project: p, dataset: d, method: service-account}
    service_account_keyfile_number: {type: bigquery, project: p, dataset: d, method: service-account, keyfile: 7}
    method_capitals: {type: bigquery, project: p, dataset: d, method: OAuth}
    method_unknown_before_timeout: {type: bigquery, project: p, dataset: d, method: x, job_execution_timeout_seconds: 5}
    timeout_300: {type: bigquery, project: p, dataset: d, job_execution_timeout_seconds: 300}
    timeout_zero: {type: bigquery, project: p, dataset: d, job_execution_timeout_seconds: 0}
    timeout_text: {type: bigquery, project: p, dataset: d, job_execution_timeout_seconds: "300"}
    timeout_negative: {type: bigquery, project: p, dataset: d, job_execution_timeout_seconds: -5}
    timeout_fraction: {type: bigquery, project: p, dataset: d, job_execution_timeout_seconds: 1.5}
    execution: {type: bigquery, project: p, dataset: d, execution_project: runner}
    execution_number: {type: bigquery, project: p, dataset: d, execution_project: 12}
    other_type: {type: BigQuery, project: p, dataset: d}
)";

// The settings as one line, or the error's text.
std::string outcome(const dbt_profile::DbtProfilesFile& file, const std::string& target) {
  // Finding the output and reading its settings can each fail; the settings are read only once the
  // output is found.
  auto output = file.resolve("shop", target);
  if (!output) return output.error().to_string();
  auto config = BigQueryConfig::from_output(output->get());
  if (!config) return config.error().to_string();
  // An absent optional prints as "-", while an empty project or dataset prints as nothing after
  // its "=", so empty and absent stay distinct.
  return "project=" + config->project + " dataset=" + config->dataset +
         " keyfile=" + config->keyfile.value_or("-") +
         " execution=" + config->execution_project.value_or("-") +
         " timeout=" + (config->timeout ? config->timeout->text() : "-");
}

TEST(BigQueryConfig, FromDbtOutput) {
  test_support::TempDir dir;
  auto file = dbt_profile::DbtProfilesFile::load(dir.write("profiles.yml", profiles));
  // Stops here on a failed load, since the loop dereferences file for every row.
  ASSERT_TRUE(file) << file.error().to_string();
  const std::string defaults = " keyfile=- execution=- timeout=-";
  struct Row {
    const char* target;
    // An owned string, because many rows join a literal with defaults; a const char* into that
    // temporary would dangle once the row was built.
    std::string outcome;
  };
  // A required field of the wrong type counts as missing, but an optional one is dropped:
  // execution_project 12 leaves "-". A method of 3 likewise acts as no method, so its keyfile goes
  // unread. Only a whole number of seconds from zero up sets a timeout: 300 reads "5m" and 0 stays
  // "0s", while "300", -5 and 1.5 set none. Names match by exact case, so OAuth and BigQuery are
  // refused, and schema does not stand in for dataset.
  const Row rows[] = {
      {"plain", "project=p dataset=d" + defaults},
      {"empty_texts", "project= dataset=" + defaults},
      {"tagged", "project=123 dataset=d" + defaults},
      {"no_project", "missing required field 'project' in profile output"},
      {"project_number", "missing required field 'project' in profile output"},
      {"no_dataset", "missing required field 'dataset' in profile output"},
      {"numeric_method", "project=p dataset=d" + defaults},
      {"oauth_keyfile_ignored", "project=p dataset=d" + defaults},
      {"oauth_secrets", "project=p dataset=d" + defaults},
      {"service_account", "project=p dataset=d keyfile=k.json execution=- timeout=-"},
      {"service_account_no_keyfile", "missing required field 'keyfile' in profile output"},
      {"service_account_keyfile_number", "missing required field 'keyfile' in profile output"},
      {"method_capitals", "unsupported adapter type: bigquery auth method 'OAuth'"},
      {"method_unknown_before_timeout", "unsupported adapter type: bigquery auth method 'x'"},
      {"timeout_300", "project=p dataset=d keyfile=- execution=- timeout=5m"},
      {"timeout_zero", "project=p dataset=d keyfile=- execution=- timeout=0s"},
      {"timeout_text", "project=p dataset=d" + defaults},
      {"timeout_negative", "project=p dataset=d" + defaults},
      {"timeout_fraction", "project=p dataset=d" + defaults},
      {"execution", "project=p dataset=d keyfile=- execution=runner timeout=-"},
      {"execution_number", "project=p dataset=d" + defaults},
      {"other_type", "unsupported adapter type: BigQuery"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    EXPECT_EQ(outcome(*file, row.target), row.outcome);
  }
}

}  // namespace
}  // namespace vesk::runtime::warehouse::bigquery
