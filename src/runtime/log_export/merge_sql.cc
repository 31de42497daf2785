/*
 * Turns an export table's name, key columns and columns into a request for the dialect, which
 * writes the SQL that fills the target from staging.
 */
#include "runtime/log_export/merge_sql.h"

#include <fmt/format.h>

#include "runtime/warehouse/missing_rows_insert.h"

namespace vesk::runtime::log_export {

std::string staging_table_name(ExportTable table) {
  return fmt::format("_staging_{}", table.name());
}

std::string build_merge_sql(const warehouse::SqlDialect& dialect, std::string_view dataset,
                            ExportTable table) {
  // A named local, so the staging name stays alive until the dialect has returned its statement.
  const std::string staging = staging_table_name(table);
  return dialect.insert_missing_rows(
      warehouse::MissingRowsInsert{.dataset = dataset,
                                   .target = table.name(),
                                   .staging = staging,
                                   .key_columns = table.key_columns(),
                                   .columns = table.columns()});
}

}  // namespace vesk::runtime::log_export
