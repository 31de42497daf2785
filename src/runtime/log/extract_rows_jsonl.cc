// LogStore::extract_rows_jsonl: the export's incremental reader of a log table.

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "platform/crypto/encoding.h"
#include "platform/json/json_writer.h"
#include "platform/os/os_error.h"
#include "platform/os/write_all.h"
#include "platform/sql/quote.h"
#include "runtime/log/log_store.h"

namespace vesk::runtime::log {
namespace {

namespace sqlite = platform::sqlite;

// Lines are gathered and written in blocks of about this size.
constexpr std::size_t flush_threshold = 64 * 1024;

// Turns an operating system error into LogError::Io, so that the extraction reports a single error
// type.
std::expected<void, LogError> write_lines(int fd, std::string_view lines) {
  auto written = platform::os::write_all(fd, lines);
  if (!written) {
    return std::unexpected(LogError{LogError::Io{platform::os::os_error_text(written.error())}});
  }
  return {};
}

// Maps a column by the type stored in this row, not by a declared one, so the same column may give
// a number in one line and a string in the next. Blobs become base64 text, since JSON has no
// binary type.
nlohmann::json column_value(const sqlite::Statement& row, int column) {
  switch (row.column_type(column)) {
    case sqlite::ValueType::integer:
      return row.column_int64(column);
    case sqlite::ValueType::real: {
      const double value = row.column_double(column);
      // JSON has no notation for NaN or infinity, so such a value is exported as null.
      if (!std::isfinite(value)) return nullptr;
      return value;
    }
    case sqlite::ValueType::text:
      // Copied, because SQLite may reuse the column's memory at the next step.
      return std::string(row.column_text(column));
    case sqlite::ValueType::blob:
      return platform::crypto::base64_encode(row.column_blob(column));
    case sqlite::ValueType::null:
      break;
  }
  return nullptr;
}

}  // namespace

// Exports the rows above `after_rowid` in ascending row id order, so the returned last_rowid can
// serve as the `after_rowid` of the next call. With rows 9, 11 and 14 and an `after_rowid` of 10,
// two lines are written and last_rowid is 14.
std::expected<ExtractedRows, LogError> LogStore::extract_rows_jsonl(std::string_view table,
                                                                    std::int64_t after_rowid,
                                                                    int output_fd,
                                                                    const RowTransform& transform) {
  // The table name as a quoted identifier: the callers name only this store's tables, and
  // quoting keeps any other text from becoming SQL.
  const std::string sql = "SELECT rowid, * FROM " + platform::sql::quote_doubling(table, '"') +
                          " WHERE rowid > ?1 ORDER BY rowid";
  // Prepared anew for each call, since the table name is part of the text; SQL allows a bound
  // parameter for the row id but not for a table name.
  auto statement = database_.prepare(sql);
  if (!statement) return std::unexpected(LogError{LogError::Sqlite{std::move(statement.error())}});
  if (auto bound = statement->bind_int64(1, after_rowid); !bound) {
    return std::unexpected(LogError{LogError::Sqlite{std::move(bound.error())}});
  }
  std::vector<std::string> names;
  // Column 0 is the row id selected ahead of `*`, so the table's own columns begin at 1 and
  // names[i] belongs to column i + 1.
  for (int column = 1; column < statement->column_count(); ++column) {
    names.emplace_back(statement->column_name(column));
  }

  // Starting from `after_rowid` means a call that finds no new rows returns the position unchanged
  // instead of going back to 0.
  ExtractedRows extracted{.count = 0, .last_rowid = after_rowid};
  std::string pending;
  for (;;) {
    auto row = statement->step();
    if (!row) {
      // Lines read before the failure are still written, as each one would have been.
      (void)write_lines(output_fd, pending);
      return std::unexpected(LogError{LogError::Sqlite{std::move(row.error())}});
    }
    if (!*row) break;
    const std::int64_t rowid = statement->column_int64(0);
    nlohmann::json object = nlohmann::json::object();
    for (std::size_t i = 0; i < names.size(); ++i) {
      object[names[i]] = column_value(*statement, static_cast<int>(i + 1));
    }
    // Runs before the line is rendered, so changes it makes to `object` show in the output. An
    // unset transform is skipped.
    if (transform) transform(object);
    auto line = platform::json::write_compact(object);
    if (!line) {
      (void)write_lines(output_fd, pending);
      return std::unexpected(LogError{LogError::Io{line.error().to_string()}});
    }
    pending += *line;
    pending += '\n';
    // Advanced once the line is queued, not yet written. That is enough, because a failed write
    // returns an error and `extracted` is then never handed out.
    extracted.last_rowid = rowid;
    ++extracted.count;
    // Tested after a whole line was added, so a block holds complete lines and may exceed 65536
    // bytes by part of the last one.
    if (pending.size() >= flush_threshold) {
      if (auto written = write_lines(output_fd, pending); !written)
        return std::unexpected(written.error());
      // Without this the next block would repeat the lines just written.
      pending.clear();
    }
  }
  // Writes the remainder that stayed below the threshold; a short table is written entirely here.
  if (auto written = write_lines(output_fd, pending); !written)
    return std::unexpected(written.error());
  return extracted;
}

}  // namespace vesk::runtime::log
