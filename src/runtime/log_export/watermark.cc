/*
 * Loads and saves, in one small JSON file per table, the row id up to which an export has got.
 * Reading parses the file through a strict record reader, and writing replaces it whole, so the
 * next read returns the number last written.
 */
#include "runtime/log_export/watermark.h"

#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <utility>

#include "platform/json/json_reader.h"
#include "platform/json/json_writer.h"
#include "platform/os/atomic_file.h"
#include "platform/os/read_file.h"
#include "platform/yaml/reader.h"

namespace vesk::runtime::log_export {
namespace {

namespace fs = std::filesystem;
namespace yaml = platform::yaml;

fs::path watermark_path(const fs::path& dir, ExportTable table) {
  return dir / (std::string(table.name()) + ".json");
}

// The field is required, so an object without it is an error and does not pass for 0.
yaml::Read<std::int64_t> read_last_rowid(const yaml::Value& value) {
  std::int64_t last_rowid = 0;
  auto status = yaml::read_record(value, "struct Watermark",
                                  {yaml::required("last_rowid", last_rowid, yaml::read_i64)});
  if (!status) return std::unexpected(std::move(status.error()));
  return last_rowid;
}

}  // namespace

std::expected<std::int64_t, ExportError> read_watermark(const fs::path& dir, ExportTable table) {
  auto text = platform::os::read_file(watermark_path(dir, table));
  if (!text) {
    // No file means nothing was exported yet; 0 lies below the row ids SQLite assigns by default,
    // which start at 1. Other read errors are returned, since taking them for 0 would start the
    // export over.
    if (text.error() == std::errc::no_such_file_or_directory) return 0;
    return std::unexpected(ExportError::os(text.error()));
  }
  auto rowid = platform::json::read_text(*text, read_last_rowid);
  if (!rowid) return std::unexpected(ExportError{ExportError::Json{rowid.error().to_string()}});
  return *rowid;
}

std::expected<void, ExportError> write_watermark(const fs::path& dir, ExportTable table,
                                                 std::int64_t rowid) {
  std::error_code error;
  // A directory that already exists is no error here.
  fs::create_directories(dir, error);
  if (error) return std::unexpected(ExportError::os(error));
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  // A `rowid` of 42 is stored as {"last_rowid":42}. It is not compared with the stored number, so
  // a lower one moves the watermark back.
  object["last_rowid"] = rowid;
  auto text = platform::json::write_compact(object);
  if (!text) return std::unexpected(ExportError{ExportError::Json{text.error().to_string()}});
  if (auto replaced = platform::os::replace_file(watermark_path(dir, table), *text); !replaced) {
    return std::unexpected(ExportError::os(replaced.error()));
  }
  return {};
}

}  // namespace vesk::runtime::log_export
