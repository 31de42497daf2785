/*
 * Compares the resources generated from an ExportConfig with the same resources parsed from YAML.
 * expected_text builds the YAML and parse_kinds turns it into the type that the generator returns,
 * so the two lists are compared whole, including their order.
 */
#include "runtime/log_export/generate_export_resources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/kind/parse_kinds.h"

namespace vesk::runtime::log_export {
namespace {

// The five resources as a user would write them, with `timeout` set or not.
std::string expected_text(const std::string& interval, const std::string& timeout_line) {
  // The drift command captures a dry run and hands it to jq. `&&` makes a failed export fail the
  // command before jq runs, -s gathers the output into one array, and -e turns a false result into
  // a nonzero exit status. Empty output becomes [], whose length is not 1, so it fails as well.
  return "apiVersion: vesk.dev/v1alpha1\nkind: Conditions\nmetadata: {name: vesk-export-drift}\n"
         "spec:\n- type: Command\n  name: unexported-rows\n"
         "  run:\n  - sh\n  - -c\n  - |-\n"
         "    out=$(vesk export --select {{ sync.table }} --dry-run) && printf '%s' \"$out\" | "
         "jq -e -s 'length == 1 and (.[0] | type == \"array\" and any(.[]; type == \"object\" "
         "and .table == \"{{ sync.table }}\" and .count == 0))'\n"
         "  interval: " +
         interval + "\n" + (timeout_line.empty() ? "" : "  " + timeout_line + "\n") +
         "---\napiVersion: vesk.dev/v1alpha1\nkind: Sync\nmetadata: {name: vesk-export}\n"
         "spec:\n  run:\n    type: Command\n    args: [vesk, export, --select, '{{ sync.table "
         "}}']\n" +
         (timeout_line.empty() ? "" : "    " + timeout_line + "\n") +
         "---\napiVersion: vesk.dev/v1alpha1\nkind: Asset\nmetadata: {name: "
         "vesk-export-evaluate_logs}\n"
         "spec: {onDrift: [{conditions: vesk-export-drift, sync: vesk-export, with: {table: "
         "evaluate_logs}}]}\n"
         "---\napiVersion: vesk.dev/v1alpha1\nkind: Asset\nmetadata: {name: "
         "vesk-export-sync_logs}\n"
         "spec: {onDrift: [{conditions: vesk-export-drift, sync: vesk-export, with: {table: "
         "sync_logs}}]}\n"
         "---\napiVersion: vesk.dev/v1alpha1\nkind: Asset\n"
         "metadata: {name: vesk-export-sync_evaluations}\n"
         "spec: {onDrift: [{conditions: vesk-export-drift, sync: vesk-export, with: {table: "
         "sync_evaluations}}]}\n";
}

TEST(GenerateExportResources, BuildsTheConditionsSyncAndOneAssetPerLogTable) {
  struct Row {
    const char* name;
    const char* interval;
    const char* timeout;  // "" for none
    const char* interval_text;
  };
  // In the second row 90 min 500ms is 5400.5 s; without the half second, 5400 s is written as 1h
  // 30m. The timeout stays 2m in the expected text.
  const Row rows[] = {
      {"default_interval_no_timeout", "30m", "", "30m"},
      // The interval is counted in whole seconds and formatted anew.
      {"interval_reformatted", "90 min 500ms", "2m", "1h 30m"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    config::ExportConfig export_config{.connection = "wh", .dataset = "logs"};
    export_config.interval = duration::Duration::parse(row.interval).value();
    if (*row.timeout != '\0')
      export_config.timeout = duration::Duration::parse(row.timeout).value();
    const std::vector<kind::VeskKind> generated = generate_export_resources(export_config);

    // An empty line leaves the timeout key out of the text altogether. Otherwise expected_text
    // inserts it twice, indented by two spaces as a member of the condition and by four as a
    // member of the Sync's run.
    const std::string timeout_line =
        *row.timeout == '\0' ? "" : std::string("timeout: ") + row.timeout;
    auto expected = kind::parse_kinds(expected_text(row.interval_text, timeout_line));
    ASSERT_TRUE(expected) << expected.error().to_string();
    EXPECT_EQ(generated, *expected);
    // std::get throws unless the first resource is the Conditions one, so this relies on the order
    // checked above. The interval's text is compared too, which pins its spelling as well as its
    // length.
    const auto& condition = std::get<kind::VeskKind::Conditions>(generated[0].variant);
    EXPECT_EQ(condition.spec.conditions[0].interval()->text(), row.interval_text);
  }
}

}  // namespace
}  // namespace vesk::runtime::log_export
