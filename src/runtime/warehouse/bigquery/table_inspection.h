#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runtime/warehouse/table_inspection.h"

namespace vesk::runtime::warehouse::bigquery {

// The inspection queries of a BigQuery connection, over the catalogues of its project: the
// dataset's INFORMATION_SCHEMA.TABLES and the JOBS_BY_PROJECT view of the location's region.
// The project, the dataset, the region and, in the count and the table name of a path, the table
// are quoted identifiers; the table name compared in the catalogue and the execution id are
// string literals; both escaped as BigQuery reads them (quote.h).
class BigQueryTableInspection final : public TableInspection {
 public:
  // `location`: the region whose job history is asked ("region-{location}"); absent: "us".
  BigQueryTableInspection(std::string project, std::string dataset,
                          std::optional<std::string> location);

  // SELECT table_type FROM `p`.`d`.INFORMATION_SCHEMA.TABLES WHERE table_name = 't' LIMIT 1
  std::string object_type_sql(std::string_view table) const override;
  // SELECT COUNT(*) FROM `p`.`d`.`t`
  std::string row_count_sql(std::string_view table) const override;
  // SELECT job_id, statement_type FROM `p`.`region-l`.INFORMATION_SCHEMA.JOBS_BY_PROJECT,
  // UNNEST(labels) AS l WHERE l.key = 'vesk_execution_id' AND l.value = 'e'
  std::string jobs_sql(std::string_view execution_id) const override;

 private:
  std::string project_;
  std::string dataset_;
  std::optional<std::string> location_;
};

}  // namespace vesk::runtime::warehouse::bigquery
