/*
 * Builds the text of three inspection queries and runs none of them. Each method formats stored
 * settings together with its argument, and those values pass through quote_identifier or
 * quote_string first, so callers hand in raw, unquoted names.
 */
#include "runtime/warehouse/bigquery/table_inspection.h"

#include <fmt/format.h>

#include <utility>

#include "runtime/warehouse/bigquery/quote.h"

namespace vesk::runtime::warehouse::bigquery {

BigQueryTableInspection::BigQueryTableInspection(std::string project, std::string dataset,
                                                 std::optional<std::string> location)
    : project_(std::move(project)), dataset_(std::move(dataset)), location_(std::move(location)) {}

// A table the dataset lacks gives no rows here instead of an error, because its name is only
// compared; in row_count_sql it is part of the path.
std::string BigQueryTableInspection::object_type_sql(std::string_view table) const {
  return fmt::format(
      "SELECT table_type FROM {}.{}.INFORMATION_SCHEMA.TABLES WHERE table_name = {} LIMIT 1",
      quote_identifier(project_), quote_identifier(dataset_), quote_string(table));
}

std::string BigQueryTableInspection::row_count_sql(std::string_view table) const {
  return fmt::format("SELECT COUNT(*) FROM {}.{}.{}", quote_identifier(project_),
                     quote_identifier(dataset_), quote_identifier(table));
}

std::string BigQueryTableInspection::jobs_sql(std::string_view execution_id) const {
  // The prefix is joined before quoting so that the whole becomes one identifier: location "eu"
  // gives region-eu, an absent one region-us. A location that is present but empty does not fall
  // back to "us".
  const std::string region = fmt::format("region-{}", location_ ? *location_ : "us");
  return fmt::format(
      "SELECT job_id, statement_type FROM {}.{}.INFORMATION_SCHEMA.JOBS_BY_PROJECT, "
      "UNNEST(labels) AS l WHERE l.key = 'vesk_execution_id' AND l.value = {}",
      quote_identifier(project_), quote_identifier(region), quote_string(execution_id));
}

}  // namespace vesk::runtime::warehouse::bigquery
