/*
 * Runs single YAML scalars through the duration and cron readers and compares either the text they
 * keep or the error they give. The mode attached to the root value decides whether a scalar that
 * is not a string gets as far as the reader's own parser, so type errors and format errors appear
 * at different stages.
 */
#include "runtime/duration/duration_yaml.h"

#include <gtest/gtest.h>

#include "platform/yaml/parser.h"
#include "runtime/cron/cron_yaml.h"

namespace vesk::runtime {
namespace {

using platform::yaml::Mode;
using platform::yaml::Value;

// Reads the value of key `v` in a one-entry mapping.
template <class Reader>
std::string read_v(const char* yaml, Mode mode, Reader reader) {
  auto document = platform::yaml::parse_single(yaml);
  if (!document) return "syntax: " + document.error().to_string();
  auto root = Value::root(*document, mode);
  auto result = reader(root.value(0));
  // The prefix keeps an accepted text from being mistaken for an error message with the same
  // words.
  return result ? "ok: " + result->text() : result.error().to_string();
}

TEST(DurationYaml, StrictTakesStringsLenientTakesAnyScalar) {
  struct Row {
    const char* name;
    const char* yaml;
    Mode mode;
    const char* expected;
  };
  // Strict mode stops a bare 30 on its type, while '30' in quotes is a string and fails later for
  // lack of a unit. Lenient mode passes the bare 30 on as text, so it ends with that same unit
  // message, and a bare 0 is accepted.
  const Row rows[] = {
      {"text_kept", "v: 1h  30m\n", Mode::strict, "ok: 1h  30m"},
      {"bare_number_strict", "v: 30\n", Mode::strict,
       "invalid type: integer `30`, expected a string"},
      {"quoted_number_strict", "v: '30'\n", Mode::strict,
       "time unit needed, for example 30sec or 30ms"},
      {"bare_number_lenient", "v: 30\n", Mode::lenient,
       "time unit needed, for example 30sec or 30ms"},
      {"zero_lenient", "v: 0\n", Mode::lenient, "ok: 0"},
      {"unknown_unit", "v: 5 parsecs\n", Mode::strict,
       "unknown time unit \"parsecs\", supported units: ns, us/µs, ms, sec, min, hours, days, "
       "weeks, months, years (and few variations)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(read_v(row.yaml, row.mode, duration::read_duration), row.expected);
  }
}

TEST(CronYaml, ValidatesAndKeepsSpacing) {
  // The double space survives, so the reader returns the text as written and not one rebuilt from
  // its fields.
  EXPECT_EQ(read_v("v: '0  6 * * 1-5'\n", Mode::strict, cron::read_cron), "ok: 0  6 * * 1-5");
  EXPECT_EQ(read_v("v: '* * * *'\n", Mode::strict, cron::read_cron), "expected 5 fields, got 4");
  EXPECT_EQ(read_v("v: 5\n", Mode::strict, cron::read_cron),
            "invalid type: integer `5`, expected a string");
}

}  // namespace
}  // namespace vesk::runtime
