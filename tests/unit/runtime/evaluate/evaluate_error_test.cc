/*
 * Checks the exact message that to_string gives for a table of EvaluateError values. Each row
 * builds one error, and the loop compares its whole text, so changing a prefix, a quote or a unit
 * fails the row concerned.
 */
#include "runtime/evaluate/evaluate_error.h"

#include <gtest/gtest.h>

namespace vesk::runtime::evaluate {
namespace {

using subprocess::SubprocessEnvError;
using warehouse::ConnectionError;

TEST(EvaluateError, RendersEachVariant) {
  struct Row {
    const char* name;
    EvaluateError error;
    const char* text;
  };
  // Errors that wrap another error chain their prefixes. In the first row ConnectionFailed adds
  // "connection error: ", the QueryFailed inside it adds "query failed: ", and the payload follows
  // unchanged. The timed_out rows cover both ends of the seconds count: 0 is still printed, and
  // 18446744073709551615, the largest unsigned 64-bit value, would come out as -1 if it passed
  // through a signed 64-bit type.
  const Row rows[] = {
      {"connection",
       {EvaluateError::ConnectionFailed{{ConnectionError::QueryFailed{"query returned no rows"}}}},
       "connection error: query failed: query returned no rows"},
      {"unexpected",
       {EvaluateError::UnexpectedQueryResult{"expected boolean, got \"yes\""}},
       "unexpected query result: expected boolean, got \"yes\""},
      {"command",
       {EvaluateError::CommandFailed{"failed to spawn 'dbt': not found"}},
       "command error: failed to spawn 'dbt': not found"},
      {"no_connection",
       {EvaluateError::NoConnection{"fresh"}},
       "condition 'fresh' requires a DB connection, but none is configured"},
      {"log",
       {EvaluateError::Log{{"sqlite error: database is locked"}}},
       "log error: sqlite error: database is locked"},
      {"compile",
       {EvaluateError::Compile{"unresolved reference: Sync 's' not found"}},
       "compile error: unresolved reference: Sync 's' not found"},
      {"parse_compiled",
       {EvaluateError::ParseCompiledAsset{"missing field `name`"}},
       "failed to parse compiled asset: missing field `name`"},
      {"not_select_only",
       {EvaluateError::NotSelectOnly{"DELETE FROM t"}},
       "SQL query must be a single SELECT statement (read-only direct access): DELETE FROM t"},
      {"cache",
       {EvaluateError::CacheFailed{"invalid filename: .."}},
       "cache error: invalid filename: .."},
      {"serialization",
       {EvaluateError::Serialization{"text is not valid UTF-8"}},
       "serialization error: text is not valid UTF-8"},
      {"subprocess_env",
       {EvaluateError::SubprocessEnv{
           {SubprocessEnvError::InvalidTemplate{"unclosed '${' template"}}}},
       "subprocess env resolution error: invalid ${...} template: unclosed '${' template"},
      {"timed_out", {EvaluateError::TimedOut{"c", 90}}, "condition 'c' timed out after 90s"},
      {"timed_out_zero", {EvaluateError::TimedOut{"c", 0}}, "condition 'c' timed out after 0s"},
      {"timed_out_max",
       {EvaluateError::TimedOut{"c", 18446744073709551615ull}},
       "condition 'c' timed out after 18446744073709551615s"},
      {"cancelled", {EvaluateError::Cancelled{}}, "evaluation cancelled"},
  };
  for (const Row& row : rows) {
    // All rows share one EXPECT_EQ, so the trace is what names the failing row.
    SCOPED_TRACE(row.name);
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
    EXPECT_EQ(row.error.to_string(), row.text);
  }
}

}  // namespace
}  // namespace vesk::runtime::evaluate
