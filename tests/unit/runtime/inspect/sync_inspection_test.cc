/*
 * Pins the JSON form of sync inspection records in both directions. Records built in code are
 * written as indented text or as a compact list, compared with literal JSON, and read back to show
 * that nothing is lost. The reader is then tested alone on input the writer does not produce, and
 * on faulty text whose message and position must match exactly. Text fixtures depend on member
 * order and columns, so a change of either in the format shows up here.
 */
#include "runtime/inspect/sync_inspection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::runtime::inspect {
namespace {

// Holds the cases that are easy to lose in writing: nested keys out of order, a null inside an
// array, a fraction, a job without a statement type and empty details. The schema version is left
// alone, so the 2 in the expected texts is the type's default.
SyncInspection sample_record() {
  SyncInspection record;
  record.execution_id = "0b6f3a52-1c1e-4b8e-9a55-2f7d1f0c9e11";
  record.asset_name = "orders";
  record.finished_at = "2025-01-02T03:04:05.678+00:00";
  record.comparisons.push_back(
      {"table row count", "orders", 10, nlohmann::json::parse(R"({"z":1,"a":[null,2.5]})")});
  record.jobs.push_back(
      {"job_1", "INSERT", {{"total_bytes", 42}, {"labels", {{"b", 1}, {"a", 2}}}}});
  record.jobs.push_back({"job_2", std::nullopt, {}});
  return record;
}

// Record members keep a fixed order, but keys inside JSON values are sorted: "z" was given before
// "a" in the sample and comes out after it. An absent statement type is written as null, not left
// out.
TEST(SyncInspection, PrettyTextKeepsMemberOrderAndSortsNestedObjects) {
  auto text = write_pretty(sample_record());
  ASSERT_TRUE(text) << text.error().to_string();
  EXPECT_EQ(*text, R"({
  "schema_version": 2,
  "execution_id": "0b6f3a52-1c1e-4b8e-9a55-2f7d1f0c9e11",
  "asset_name": "orders",
  "finished_at": "2025-01-02T03:04:05.678+00:00",
  "comparisons": [
    {
      "type": "table row count",
      "name": "orders",
      "before": 10,
      "after": {
        "a": [
          null,
          2.5
        ],
        "z": 1
      }
    }
  ],
  "jobs": [
    {
      "job_id": "job_1",
      "statement_type": "INSERT",
      "details": {
        "labels": {
          "a": 2,
          "b": 1
        },
        "total_bytes": 42
      }
    },
    {
      "job_id": "job_2",
      "statement_type": null,
      "details": {}
    }
  ]
})");
  // Equality still holds after the keys were reordered, because JSON objects compare by content.
  auto back = parse_sync_inspection(*text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, sample_record());
}

TEST(SyncInspection, CompactListRoundTrips) {
  SyncInspection bare;
  // Differs from the default 2, which proves that the stored version is written and that the
  // reader takes other versions too.
  bare.schema_version = 7;
  bare.execution_id = "e";
  bare.asset_name = "a";
  bare.finished_at = "t";
  const std::vector<SyncInspection> records{bare, sample_record()};
  auto text = write_inspection_list(records);
  ASSERT_TRUE(text) << text.error().to_string();
  // Checks only the two ends of the text; the round trip below covers the middle.
  EXPECT_TRUE(text->starts_with(
      R"([{"schema_version":7,"execution_id":"e","asset_name":"a","finished_at":"t",)"
      R"("comparisons":[],"jobs":[]},{"schema_version":2,)"));
  EXPECT_TRUE(text->ends_with(R"("jobs":[{"job_id":"job_1","statement_type":"INSERT",)"
                              R"("details":{"labels":{"a":2,"b":1},"total_bytes":42}},)"
                              R"({"job_id":"job_2","statement_type":null,"details":{}}]}])"));
  auto back = parse_inspection_list(*text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, records);
  EXPECT_EQ(write_inspection_list({}).value(), "[]");
}

TEST(SyncInspection, TextIsEscapedOnlyWhereJsonNeedsIt) {
  SyncInspection record;
  record.asset_name = "q\"b\\s/é\x01\b\f\n\r\t\x1f";
  auto text = write_inspection_list(std::vector<SyncInspection>{record});
  ASSERT_TRUE(text);
  EXPECT_NE(text->find(R"("asset_name":"q\"b\\s/é\u0001\b\f\n\r\t\u001f")"), std::string::npos)
      << *text;
  EXPECT_EQ(parse_inspection_list(*text).value().at(0).asset_name, record.asset_name);

  // The byte 0xff cannot occur in UTF-8, so writing must fail with an error instead of emitting
  // broken JSON.
  record.asset_name = "\xff";
  EXPECT_EQ(write_pretty(record).error().to_string(), "text is not valid UTF-8");
}

// Records, comparisons and jobs have two forms: an object with named members or an array with the
// values in order. Here both job forms appear side by side. The unknown member "extra" is skipped,
// and the spaces around the record are accepted.
TEST(SyncInspection, ReaderAcceptsArraysNullAndUnknownMembers) {
  auto record = parse_sync_inspection(R"(
    {"extra": {"x": 1}, "schema_version": 4294967295, "execution_id": "e", "asset_name": "a",
     "finished_at": "t",
     "comparisons": [["row count", "t", null, [1, "x"]]],
     "jobs": [{"job_id": "j", "statement_type": null, "details": {"k": null, "k": 3}},
              ["j2", "SELECT", {}]]}  )");
  ASSERT_TRUE(record) << record.error().to_string();
  // 4294967295 is the largest 32-bit unsigned value; ReaderMessages shows that one more is
  // refused.
  EXPECT_EQ(record->schema_version, 4294967295u);
  ASSERT_EQ(record->comparisons.size(), 1u);
  EXPECT_EQ(record->comparisons[0], (ComparisonItem{"row count", "t", nullptr, {1, "x"}}));
  ASSERT_EQ(record->jobs.size(), 2u);
  // A key repeated inside details is allowed and the last value wins, so k is 3. A repeated member
  // of the record itself is an error.
  EXPECT_EQ(record->jobs[0], (SyncJob{"j", std::nullopt, {{"k", 3}}}));
  EXPECT_EQ(record->jobs[1], (SyncJob{"j2", "SELECT", {}}));
}

// Columns count from 1. A wrong value is reported at its first character and a repeated member at
// the opening quote of the second key. A missing member or a short array is reported at the
// closing bracket: in missing_member the record's closing brace is character 84. A bad value is
// reported before absent members, so a lone schema_version of -1 gives the value error although
// the other members are absent too.
TEST(SyncInspection, ReaderMessages) {
  struct Row {
    const char* name;
    const char* text;
    const char* message;
  };
  // A record with every member, into which each row splices its fault.
  const Row rows[] = {
      {"missing_member",
       R"([{"schema_version":2,"execution_id":"e","asset_name":"a","comparisons":[],"jobs":[]}])",
       "missing field `finished_at` at line 1 column 84"},
      {"duplicate_member", R"([{"schema_version":2,"schema_version":2}])",
       "duplicate field `schema_version` at line 1 column 22"},
      {"negative_version", R"([{"schema_version":-1}])",
       "invalid value: integer `-1`, expected u32 at line 1 column 20"},
      {"version_too_large", R"([{"schema_version":4294967296}])",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
      {"version_float", R"([{"schema_version":2.0}])",
       "invalid type: floating point `2.0`, expected u32 at line 1 column 20"},
      {"comparisons_not_array", R"([{"comparisons":{}}])",
       "invalid type: map, expected a sequence at line 1 column 17"},
      {"comparison_missing_after", R"([{"comparisons":[{"type":"t","name":"n","before":1}]}])",
       "missing field `after` at line 1 column 51"},
      {"details_not_object", R"([{"jobs":[{"job_id":"j","details":[]}]}])",
       "invalid type: sequence, expected a map at line 1 column 35"},
      {"job_missing_details", R"([{"jobs":[{"job_id":"j","statement_type":"SELECT"}]}])",
       "missing field `details` at line 1 column 50"},
      {"job_id_not_text", R"([{"jobs":[{"job_id":7}]}])",
       "invalid type: integer `7`, expected a string at line 1 column 21"},
      {"short_record", R"([[2, "e"]])",
       "invalid length 2, expected struct SyncInspection with 6 elements at line 1 column 9"},
      {"short_comparison", R"([{"comparisons":[["t","n",1]]}])",
       "invalid length 3, expected struct ComparisonItem with 4 elements at line 1 column 28"},
      {"short_job", R"([{"jobs":[["j","SELECT"]]}])",
       "invalid length 2, expected struct SyncJob with 3 elements at line 1 column 24"},
      {"record_of_wrong_kind", R"(["record"])",
       "invalid type: string \"record\", expected struct SyncInspection at line 1 column 2"},
      {"job_of_wrong_kind", R"([{"jobs":[3]}])",
       "invalid type: integer `3`, expected struct SyncJob at line 1 column 11"},
      {"not_a_list", R"({"schema_version":2})",
       "invalid type: map, expected a sequence at line 1 column 1"},
      {"trailing_text", R"([] [])",
       "syntax error while parsing value - unexpected '['; expected end of input at line 1 column "
       "4"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto records = parse_inspection_list(row.text);
    // Must stop the test on success, because error() may not be called on a result that holds a
    // value.
    ASSERT_FALSE(records);
    EXPECT_EQ(records.error().to_string(), row.message);
  }
}

}  // namespace
}  // namespace vesk::runtime::inspect
