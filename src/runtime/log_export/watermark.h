#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>

#include "runtime/log_export/export_error.h"
#include "runtime/log_export/export_table.h"

namespace vesk::runtime::log_export {

// The watermark of a table: the highest row id of it already merged into the warehouse, kept in
// "{table}.json" of the watermark directory as the compact object {"last_rowid": N}.

// The table's watermark; 0 when its file does not exist. Other members of the object are
// ignored. Failure: Io when the file exists but cannot be read; Json when its content is no such
// object ("missing field `last_rowid`", a member given twice, a value that is no signed 64-bit
// integer).
std::expected<std::int64_t, ExportError> read_watermark(const std::filesystem::path& dir,
                                                        ExportTable table);

// Sets the table's watermark to `rowid`, creating the directory and its parents when missing.
// The file is replaced in one step, so a reader (or a crash) never meets a half-written one.
// Failure: Io; the old watermark then stays.
std::expected<void, ExportError> write_watermark(const std::filesystem::path& dir,
                                                 ExportTable table, std::int64_t rowid);

}  // namespace vesk::runtime::log_export
