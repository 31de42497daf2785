/*
 * Serialises export and dry-run results as JSON. Both write_compact overloads go through
 * write_array, which picks the to_json overload by record type and returns the platform writer's
 * error unchanged.
 */
#include "runtime/log_export/export_records.h"

#include "platform/json/json_writer.h"

namespace vesk::runtime::log_export {
namespace {

template <class Record>
std::expected<std::string, platform::json::Error> write_array(std::span<const Record> records) {
  // An explicit array makes an empty span come out as [], where a default-constructed value would
  // be null.
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const Record& record : records) array.push_back(to_json(record));
  return platform::json::write_compact(array);
}

}  // namespace

nlohmann::ordered_json to_json(const ExportResult& result) {
  // ordered_json keeps insertion order, so the order of these assignments is the order in the
  // output.
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["table"] = result.table;
  object["rows_exported"] = result.rows_exported;
  return object;
}

nlohmann::ordered_json to_json(const DryRunResult& result) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["table"] = result.table;
  object["count"] = result.count;
  // An absent count leaves the key out; a present 0 is still written.
  if (result.file_count) object["file_count"] = *result.file_count;
  return object;
}

std::expected<std::string, platform::json::Error> write_compact(
    std::span<const ExportResult> results) {
  return write_array(results);
}

std::expected<std::string, platform::json::Error> write_compact(
    std::span<const DryRunResult> results) {
  return write_array(results);
}

}  // namespace vesk::runtime::log_export
