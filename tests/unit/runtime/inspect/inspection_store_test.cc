/*
 * Checks a directory-backed store that keeps one JSON file per inspection, under a directory named
 * after the asset. The file name carries the UTC finish time, a word telling whether anything
 * changed, and the execution id, so a listing can order and filter records by name and open only
 * the files it needs. Writing an execution id again replaces its earlier file, and a failed write
 * must leave that file as it was. The tests write through the store in temporary directories, then
 * look at both the listing results and the raw directory entries.
 */
#include "runtime/inspect/inspection_store.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/dir_entries.h"
#include "support/temp_dir.h"

namespace vesk::runtime::inspect {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;

// Ids of three separate executions; writing the same one twice means a rewrite, not a second
// record.
constexpr const char* exec_a = "0b6f3a52-1c1e-4b8e-9a55-2f7d1f0c9e11";
constexpr const char* exec_b = "5d2c8e41-7a93-4f10-8b6e-c4d0e2f1a733";
constexpr const char* exec_c = "9e47b1d0-3f5a-4c2e-b8d7-16a9f0e3c254";

// Builds a record of the asset "orders" with one comparison and one job. Callers steer the change
// word through before and after: equal values give "nochange", different ones "changed".
SyncInspection record(const char* execution_id, const char* finished_at, nlohmann::json before,
                      nlohmann::json after) {
  SyncInspection r;
  r.execution_id = execution_id;
  r.asset_name = "orders";
  r.finished_at = finished_at;
  r.comparisons.push_back({"table row count", "orders", std::move(before), std::move(after)});
  r.jobs.push_back({"job_1", "INSERT", {{"total_bytes", 42}}});
  return r;
}

// The names of the entries of `dir`, sorted.
std::set<std::string> entries(const fs::path& dir) {
  // A set sorts the names, because directory iteration has no fixed order. Names starting with a
  // dot are included, so a leftover temporary file shows up in a comparison.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// Takes any expected-like result. An unexpected success becomes a text that matches no error
// message, so a comparison fails readably instead of calling error() on a value.
std::string error_text(const auto& result) {
  return result ? std::string("(success)") : result.error().to_string();
}

// Keeps the order of the records, which is what the listing tests compare.
std::vector<std::string> execution_ids(const std::vector<SyncInspection>& records) {
  std::vector<std::string> ids;
  for (const SyncInspection& r : records) ids.push_back(r.execution_id);
  return ids;
}

TEST(InspectionStore, AssetNamesThatCannotNameOneDirectoryAreRefusedEverywhere) {
  TempDir temp;
  const InspectionStore store(temp.path() / "inspections");
  struct Row {
    const char* name;
    std::string asset;
    bool accepted;
  };
  // Two dots in a row are refused anywhere in the name, even in "x..y", while single dots are
  // fine, also in front.
  const Row rows[] = {
      {"empty", "", false},           {"dot", ".", false},          {"dot_dot", "..", false},
      {"slash", "a/b", false},        {"backslash", "a\\b", false}, {"inner_dots", "x..y", false},
      {"leading_dots", "..x", false}, {"inner_dot", "a.b", true},   {"hidden", ".hidden", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto dir = store.asset_dir(row.asset);
    if (row.accepted) {
      ASSERT_TRUE(dir) << error_text(dir);
      // An accepted name is only joined to the root; asking for the path creates nothing, as the
      // check after the loop confirms.
      EXPECT_EQ(*dir, temp.path() / "inspections" / row.asset);
      continue;
    }
    // All four entry points must refuse with this same message, so none of them reaches the file
    // system with such a name.
    const std::string message = "invalid asset name for path: " + row.asset;
    EXPECT_EQ(error_text(dir), message);
    SyncInspection r = record(exec_a, "2025-01-02T03:04:05Z", 1, 1);
    r.asset_name = row.asset;
    EXPECT_EQ(error_text(store.write(r)), message);
    EXPECT_EQ(error_text(store.list(row.asset, 10)), message);
    EXPECT_EQ(error_text(store.list_changed(row.asset, 10)), message);
  }
  // Neither the accepted nor the refused names may have created even the root directory.
  EXPECT_FALSE(fs::exists(temp.path() / "inspections"));
}

TEST(InspectionStore, FileNameCarriesUtcTimeChangeWordAndExecutionId) {
  const auto item = [](nlohmann::json before, nlohmann::json after) {
    return ComparisonItem{"row count", "orders", std::move(before), std::move(after)};
  };
  const auto parse = [](const char* text) { return nlohmann::json::parse(text); };
  struct Row {
    const char* name;
    std::vector<ComparisonItem> comparisons;
    bool changed;
  };
  // Equality here is stricter than that of nlohmann::json, which holds 10 and 10.0 equal: an
  // integer against a float counts as a change, also deep inside an array. Signed and unsigned 10
  // are still equal, and so are objects with their members in another order. A member added with
  // the value null is a change, and one changed comparison marks the whole record.
  const Row rows[] = {
      {"no_comparisons", {}, false},
      {"different_counts", {item(10, 12)}, true},
      {"equal_counts", {item(10, 10)}, false},
      {"both_null", {item(nullptr, nullptr)}, false},
      {"signed_and_unsigned_ten", {item(10, 10u)}, false},
      {"equal_negative", {item(-3, -3)}, false},
      {"nested_objects_in_any_order",
       {item(parse(R"({"a":[1,{"b":null}],"c":"x"})"), parse(R"({"c":"x","a":[1,{"b":null}]})"))},
       false},
      {"number_and_string", {item(10, "10")}, true},
      {"integer_and_float", {item(10, 10.0)}, true},
      {"float_inside_array", {item(parse("[1,2]"), parse("[1,2.0]"))}, true},
      {"object_member_added", {item(parse(R"({"a":1})"), parse(R"({"a":1,"b":null})"))}, true},
      {"one_of_two_changed", {item(1, 1), item(nullptr, 0)}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir temp;
    const InspectionStore store(temp.path());
    // Converted to UTC, the fraction cut to milliseconds.
    SyncInspection r = record(exec_a, "2025-01-02T05:04:05.678901+02:00", 0, 0);
    // Replaces the single comparison from the helper, so that the row alone decides the change
    // word.
    r.comparisons = row.comparisons;
    auto path = store.write(r);
    ASSERT_TRUE(path) << error_text(path);
    // 05:04:05.678901 at +02:00 is 03:04:05.678 in UTC; the microseconds are cut, not rounded, as
    // 678.901 would round up to 679.
    const fs::path expected = temp.path() / "orders" /
                              fmt::format("20250102T030405.678Z_{}.{}.json",
                                          row.changed ? "changed" : "nochange", exec_a);
    EXPECT_EQ(*path, expected);
    // The record's file must be the only entry, so a temporary file left by a successful write
    // would fail here.
    EXPECT_EQ(entries(temp.path() / "orders"), std::set<std::string>{expected.filename()});
    EXPECT_EQ(read_file(expected), *write_pretty(r));
  }
}

TEST(InspectionStore, ListsNewestFirstWithinTheLimit) {
  TempDir temp;
  const InspectionStore store(temp.path());
  const SyncInspection oldest = record(exec_a, "2025-01-01T00:00:00Z", 1, 2);
  const SyncInspection middle = record(exec_b, "2025-01-02T00:00:00Z", 2, 2);
  // At +05:00 this is 19:00 UTC on 2 January: a day earlier than its text suggests, yet still
  // later than the middle record.
  const SyncInspection newest = record(exec_c, "2025-01-03T00:00:00+05:00", 2, 3);
  // Written out of time order, so the listing cannot pass by returning records in the order they
  // were stored.
  for (const SyncInspection& r : {middle, newest, oldest}) ASSERT_TRUE(store.write(r));
  // Files that are not records, and a temporary file left behind by an interrupted write.
  temp.write("orders/a.txt", "not a record");
  // None of these names ends in ".json". Their contents are not valid JSON, so opening one as a
  // record would fail the listing.
  temp.write("orders/notes", "");
  temp.write("orders/.20990101T000000.000Z_changed." + std::string(exec_a) + ".json.Xy12ab34.tmp",
             "{\"half");

  struct Row {
    const char* name;
    bool changed_only;
    std::uint64_t limit;
    std::vector<std::string> ids;
  };
  // The newest and oldest records changed and the middle one did not. The changed listing
  // therefore skips over the middle record, and a limit of zero gives an empty list, not an error.
  const Row rows[] = {
      {"all", false, 10, {exec_c, exec_b, exec_a}},
      {"two_newest", false, 2, {exec_c, exec_b}},
      {"limit_zero", false, 0, {}},
      {"changed", true, 10, {exec_c, exec_a}},
      {"newest_changed", true, 1, {exec_c}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto records = row.changed_only ? store.list_changed("orders", row.limit)
                                    : store.list("orders", row.limit);
    ASSERT_TRUE(records) << error_text(records);
    EXPECT_EQ(execution_ids(*records), row.ids);
  }
  // Compares whole records, not just ids, so what was written must also be read back unchanged.
  auto all = store.list("orders", 3);
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, (std::vector<SyncInspection>{newest, middle, oldest}));

  // An asset without a directory has no records, which is a success; listing it must not create
  // the directory.
  auto none = store.list("customers", 10);
  ASSERT_TRUE(none) << error_text(none);
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(fs::exists(temp.path() / "customers"));
}

TEST(InspectionStore, RewritingAnExecutionIdLeavesOnlyTheNewFile) {
  TempDir temp;
  const InspectionStore store(temp.path());
  // A record of another execution in the same directory; replacing the first one's file must not
  // touch it.
  ASSERT_TRUE(store.write(record(exec_b, "2025-01-05T00:00:00Z", 1, 1)));
  const SyncInspection first = record(exec_a, "2025-01-02T03:04:05Z", 10, 10);
  ASSERT_TRUE(store.write(first));
  ASSERT_TRUE(store.write(first));  // the same record twice: still one file

  // Another time and another word, with jobs filled in as the backfill does.
  SyncInspection second = record(exec_a, "2025-01-03T00:00:00Z", 10, 12);
  // A job without a statement type and with no statistics must survive the round trip, as the
  // comparison of whole records at the end shows.
  second.jobs.push_back({"job_2", std::nullopt, {}});
  auto path = store.write(second);
  ASSERT_TRUE(path) << error_text(path);

  const std::string a = exec_a;
  const std::string b = exec_b;
  // The new time and word give a new file name, so the rename alone cannot overwrite the old file;
  // the store has to remove it by its execution id.
  EXPECT_EQ(entries(temp.path() / "orders"),
            (std::set<std::string>{"20250103T000000.000Z_changed." + a + ".json",
                                   "20250105T000000.000Z_nochange." + b + ".json"}));
  auto records = store.list("orders", 10);
  ASSERT_TRUE(records) << error_text(records);
  EXPECT_EQ(execution_ids(*records), (std::vector<std::string>{exec_b, exec_a}));
  // The rewritten record is last because 3 January is older than the other record's 5 January.
  EXPECT_EQ(records->back(), second);
}

// While alive, files of the process cannot grow past `bytes`: writes beyond fail with EFBIG.
class FileSizeLimit {
 public:
  // The signal is ignored before the limit drops: by default SIGXFSZ ends the process, and only
  // when it is ignored does the write return EFBIG.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the soft
    // one again without privileges.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Undoes the steps in reverse: the limit is lifted while the signal is still ignored, so no
  // write can be met by the default handler under the low limit.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, old_handler_);
  }
  // Not copyable, since each copy would restore the process-wide settings again, possibly while
  // another limit is in force.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  // The limits found at construction, with the hard limit that the lowered copy reuses.
  rlimit saved_{};
  sighandler_t old_handler_;
};

TEST(InspectionStore, FailedRewriteKeepsTheEarlierRecord) {
  const std::string a = exec_a;
  // The names follow from the records written below: 7 and 7 give "nochange", 7 and 9 give
  // "changed", each with its own finish time.
  const std::string old_name = "20250102T030405.000Z_nochange." + a + ".json";
  const std::string new_name = "20250103T000000.000Z_changed." + a + ".json";
  struct Row {
    const char* name;
    const char* finished_at;
    bool block_rename;     // a directory stands at the new file's name
    bool limit_file_size;  // the temporary file cannot be written whole
    const char* error;
  };
  // Each row stops the write at a different step: when the temporary file is put in place, while
  // its content is written, or when the finish time is parsed.
  const Row rows[] = {
      {"rename_fails", "2025-01-03T00:00:00Z", true, false,
       "I/O error: Is a directory (os error 21)"},
      {"write_fails", "2025-01-03T00:00:00Z", false, true,
       "I/O error: File too large (os error 27)"},
      {"bad_finish_time", "yesterday", false, false,
       "invalid timestamp: yesterday: input contains invalid characters"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir temp;
    const InspectionStore store(temp.path());
    const SyncInspection good = record(exec_a, "2025-01-02T03:04:05Z", 7, 7);
    ASSERT_TRUE(store.write(good));
    const fs::path dir = temp.path() / "orders";
    const std::string good_text = read_file(dir / old_name);
    std::set<std::string> expected_entries{old_name};
    // Renaming a file onto a directory fails with EISDIR. The directory belongs to the test's
    // setup, so it is expected among the entries afterwards.
    if (row.block_rename) {
      fs::create_directory(dir / new_name);
      expected_entries.insert(new_name);
    }

    SyncInspection update = record(exec_a, row.finished_at, 7, 9);
    // Declared outside the block so that the result outlives the limit; until the write it holds
    // an empty path.
    std::expected<fs::path, InspectError> written;
    {
      // The limit applies to the whole process, so it ends with this block, before the checks read
      // files and report. 64 bytes are too few for the record's JSON.
      std::optional<FileSizeLimit> limit;
      if (row.limit_file_size) limit.emplace(64);
      written = store.write(update);
    }
    EXPECT_EQ(error_text(written), row.error);
    EXPECT_EQ(entries(dir), expected_entries);  // no temporary file left behind
    // The earlier file must keep its content as well as its name.
    EXPECT_EQ(read_file(dir / old_name), good_text);
  }
}

TEST(InspectionStore, BrokenFilesFailTheListingOnlyWhenRead) {
  const std::string a = exec_a;
  struct Row {
    const char* name;
    const char* file;  // added beside two good records of 2025-01-02 (changed) and 2025-01-03
    std::string text;  // the file's content; "" with `directory` set makes a directory
    bool directory;
    bool changed_only;
    std::uint64_t limit;
    const char* error;  // "" when the listing succeeds
  };
  // Files are read from the highest name down until the limit is reached. "zzz.json" sorts above
  // the digits and a 2099 name above both good records, so a limit of 1 already meets the broken
  // file. The 2024 file sorts below them: with a limit of 2 the good records suffice and it is
  // never opened, with 3 it is read and fails. The changed listing skips a "nochange" file by its
  // name, whatever it contains.
  const Row rows[] = {
      {"name_sorting_last_is_read_first", "zzz.json", "[1,", false, false, 1,
       "JSON serialization error: syntax error while parsing value - unexpected end of input; "
       "expected '[', '{', or a literal at line 1 column 3"},
      {"missing_member", "20990101T000000.000Z_nochange.x.json", "{}", false, false, 1,
       "JSON serialization error: missing field `schema_version` at line 1 column 2"},
      {"not_utf8", "20990101T000000.000Z_changed.x.json", "\xff\xfe", false, false, 5,
       "I/O error: file is not valid UTF-8 text"},
      {"directory_named_json", "20990101T000000.000Z_changed.x.json", "", true, true, 1,
       "I/O error: Is a directory (os error 21)"},
      {"old_broken_file_beyond_limit", "20240101T000000.000Z_changed.x.json", "{", false, false, 2,
       ""},
      {"old_broken_file_within_limit", "20240101T000000.000Z_changed.x.json", "{}", false, false, 3,
       "JSON serialization error: missing field `schema_version` at line 1 column 2"},
      {"broken_nochange_file_skipped_by_changed", "20990101T000000.000Z_nochange.x.json", "{",
       false, true, 5, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir temp;
    const InspectionStore store(temp.path());
    ASSERT_TRUE(store.write(record(exec_a, "2025-01-02T00:00:00Z", 1, 2)));
    ASSERT_TRUE(store.write(record(exec_b, "2025-01-03T00:00:00Z", 1, 1)));
    if (row.directory) {
      fs::create_directories(temp.path() / "orders" / row.file);
    } else {
      temp.write(std::string("orders/") + row.file, row.text);
    }
    auto records = row.changed_only ? store.list_changed("orders", row.limit)
                                    : store.list("orders", row.limit);
    EXPECT_EQ(records ? "" : records.error().to_string(), row.error);
  }
}

TEST(InspectionStore, NamesThatCannotBeOnePathComponentWriteNothing) {
  struct Row {
    const char* name;
    std::string asset;
    std::string execution_id;
  };
  // The lengths are given because a literal would otherwise end at its first NUL. These names pass
  // the asset name rule and fail later, with an I/O error instead of the invalid name message.
  const Row rows[] = {
      {"nul_in_asset", std::string("ord\0ers", 7), exec_a},
      {"nul_in_execution_id", "orders", std::string("e\0f", 3)},
      {"slash_in_execution_id", "orders", "../../escape"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir temp;
    const InspectionStore store(temp.path());
    SyncInspection r = record(row.execution_id.c_str(), "2025-01-02T00:00:00Z", 1, 2);
    r.asset_name = row.asset;
    // Set again because the helper took the id as a C string, which cuts "e\0f" down to "e".
    r.execution_id = row.execution_id;
    EXPECT_EQ(error_text(store.write(r)), "I/O error: Invalid argument (os error 22)");
    // Looks at the root, so even creating the asset's directory before the refusal would fail
    // here.
    EXPECT_TRUE(entries(temp.path()).empty());
    // Listing an asset whose name holds a NUL gives an empty result and not the error that writing
    // gives.
    auto listed = store.list(row.asset, 10);
    ASSERT_TRUE(listed) << error_text(listed);
    EXPECT_TRUE(listed->empty());
  }
}

}  // namespace
}  // namespace vesk::runtime::inspect
