/*
 * Quotes dataset and table separately, so that only the dot between them separates: dataset a and
 * table b.c give "a"."b.c".
 */
#include "runtime/warehouse/missing_rows.h"

#include <fmt/format.h>

#include "platform/sql/quote.h"

namespace vesk::runtime::warehouse {

std::string double_quoted_table(std::string_view dataset, std::string_view table) {
  if (dataset.empty()) return platform::sql::quote_doubling(table, '"');
  return fmt::format("{}.{}", platform::sql::quote_doubling(dataset, '"'),
                     platform::sql::quote_doubling(table, '"'));
}

}  // namespace vesk::runtime::warehouse
