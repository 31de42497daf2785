/*
 * Converts inspection records between JSON text and structs, in both directions. Reading runs from
 * the text through platform::json::read_text to a reader for the outermost type, which calls the
 * readers of the nested types. Writing builds an ordered JSON tree from the innermost items
 * outwards and then hands it to the pretty or the compact writer. Member names appear once in the
 * readers and once in the to_ordered_json overloads, so a change to one side needs the same change
 * on the other for written records to stay readable.
 */
#include "runtime/inspect/sync_inspection.h"

#include <utility>

#include "platform/json/json_reader.h"
#include "platform/json/json_value.h"
#include "platform/json/json_writer.h"

namespace vesk::runtime::inspect {
namespace {

namespace yaml = platform::yaml;
using yaml::optional;
using yaml::required;

using Details = std::map<std::string, nlohmann::json>;

// A generic value as an ordered one: nlohmann::json keeps objects sorted by key, and the copy keeps
// that order.
nlohmann::ordered_json ordered(const nlohmann::json& value) {
  return nlohmann::ordered_json(value);
}

}  // namespace

yaml::Read<ComparisonItem> read_comparison_item(const yaml::Value& value) {
  ComparisonItem item;
  // Each entry ties a member name to the field it fills and the function that converts it. The
  // status carries only success or an error, so the item is returned after success alone and a
  // partly filled one is dropped.
  auto status = yaml::read_record(value, "struct ComparisonItem",
                                  {
                                      required("type", item.type, yaml::read_string),
                                      required("name", item.name, yaml::read_string),
                                      required("before", item.before, platform::json::to_value),
                                      required("after", item.after, platform::json::to_value),
                                  });
  if (!status) return std::unexpected(std::move(status.error()));
  return item;
}

yaml::Read<SyncJob> read_sync_job(const yaml::Value& value) {
  SyncJob job;
  auto status = yaml::read_record(
      value, "struct SyncJob",
      {
          required("job_id", job.job_id, yaml::read_string),
          optional("statement_type", job.statement_type, yaml::read_string),
          required("details", job.details,
                   [](const yaml::Value& map) {
                     // Details is a std::map, so the order of the keys in the input is lost here
                     // and they come out sorted when written.
                     return yaml::read_map<Details>(map, platform::json::to_value);
                   }),
      });
  if (!status) return std::unexpected(std::move(status.error()));
  return job;
}

yaml::Read<SyncInspection> read_sync_inspection(const yaml::Value& value) {
  SyncInspection record;
  // The entries follow the member order that the array form of a record uses. The finish time is
  // taken as plain text, so a record can be read even if its time does not parse;
  // InspectionStore::write is where that time is parsed.
  auto status = yaml::read_record(
      value, "struct SyncInspection",
      {
          required("schema_version", record.schema_version, yaml::read_u32),
          required("execution_id", record.execution_id, yaml::read_string),
          required("asset_name", record.asset_name, yaml::read_string),
          required("finished_at", record.finished_at, yaml::read_string),
          required(
              "comparisons", record.comparisons,
              [](const yaml::Value& list) { return yaml::read_list(list, read_comparison_item); }),
          required("jobs", record.jobs,
                   [](const yaml::Value& list) { return yaml::read_list(list, read_sync_job); }),
      });
  if (!status) return std::unexpected(std::move(status.error()));
  return record;
}

std::expected<SyncInspection, platform::json::Error> parse_sync_inspection(std::string_view text) {
  return platform::json::read_text(text, read_sync_inspection);
}

std::expected<std::vector<SyncInspection>, platform::json::Error> parse_inspection_list(
    std::string_view text) {
  // An element that fails to read fails the whole call: the result is either the full list or an
  // error, with no partial list.
  return platform::json::read_text(
      text, [](const yaml::Value& list) { return yaml::read_list(list, read_sync_inspection); });
}

// ordered_json keeps members in insertion order, so the order of these assignments is the order in
// the file. A null "before" or "after" is still written, because the reader requires both members
// to be present.
nlohmann::ordered_json to_ordered_json(const ComparisonItem& item) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["type"] = item.type;
  object["name"] = item.name;
  object["before"] = ordered(item.before);
  object["after"] = ordered(item.after);
  return object;
}

nlohmann::ordered_json to_ordered_json(const SyncJob& job) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["job_id"] = job.job_id;
  // Wrapping the string gives both branches the JSON type, so an absent value becomes JSON null
  // and the reader turns it back into an empty optional.
  object["statement_type"] =
      job.statement_type ? nlohmann::ordered_json(*job.statement_type) : nullptr;
  // Starts as an explicit object because a default-constructed JSON value is null: a job without
  // details must give "{}", which the reader accepts as a map.
  nlohmann::ordered_json details = nlohmann::ordered_json::object();
  for (const auto& [key, value] : job.details) details[key] = ordered(value);
  object["details"] = std::move(details);
  return object;
}

nlohmann::ordered_json to_ordered_json(const SyncInspection& record) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["schema_version"] = record.schema_version;
  object["execution_id"] = record.execution_id;
  object["asset_name"] = record.asset_name;
  object["finished_at"] = record.finished_at;
  // An explicit array for the same reason: a record without comparisons writes "[]" rather than
  // null. The elements keep the order of the vector.
  nlohmann::ordered_json comparisons = nlohmann::ordered_json::array();
  for (const ComparisonItem& item : record.comparisons)
    comparisons.push_back(to_ordered_json(item));
  object["comparisons"] = std::move(comparisons);
  nlohmann::ordered_json jobs = nlohmann::ordered_json::array();
  for (const SyncJob& job : record.jobs) jobs.push_back(to_ordered_json(job));
  object["jobs"] = std::move(jobs);
  return object;
}

std::expected<std::string, platform::json::Error> write_pretty(const SyncInspection& record) {
  return platform::json::write_pretty(to_ordered_json(record));
}

std::expected<std::string, platform::json::Error> write_inspection_list(
    std::span<const SyncInspection> records) {
  // The records keep the order of the span, and parse_inspection_list reads this form back.
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const SyncInspection& record : records) array.push_back(to_ordered_json(record));
  return platform::json::write_compact(array);
}

}  // namespace vesk::runtime::inspect
