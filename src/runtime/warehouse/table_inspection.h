#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace vesk::runtime::warehouse {

struct ResolvedConnection;

// The queries by which the inspection of a sync and the inspection listing learn about the
// objects a compiled connection writes: the kind and the row count of a table in the
// connection's own dataset, and the jobs the warehouse ran for one execution. Each is the
// warehouse's own SQL, its names quoted and escaped as that warehouse reads them (nothing is
// refused), for a Connection opened from the same compiled connection; answers are read by the
// caller. Builds text only: never touches the network. A plain value, safe to share between
// threads.
class TableInspection {
 public:
  virtual ~TableInspection() = default;
  TableInspection(const TableInspection&) = delete;
  TableInspection& operator=(const TableInspection&) = delete;

  // One row, or none, whose one value is the kind of object `table` is, as the warehouse's
  // catalogue names it ("BASE TABLE", "VIEW", ...).
  virtual std::string object_type_sql(std::string_view table) const = 0;

  // One row whose one value is the number of rows of `table`.
  virtual std::string row_count_sql(std::string_view table) const = 0;

  // One row per job the warehouse ran for the execution `execution_id` (its jobs carry the label
  // "vesk_execution_id" with that value), with the columns "job_id" and "statement_type".
  virtual std::string jobs_sql(std::string_view execution_id) const = 0;

 protected:
  TableInspection() = default;
};

// The inspection of the objects `connection` writes, or null when its warehouse offers none. A
// dbt connection offers none, whatever warehouse its profile points at: the queries need the
// compiled connection's own settings. Opens nothing.
std::unique_ptr<TableInspection> table_inspection(const ResolvedConnection& connection);

}  // namespace vesk::runtime::warehouse
