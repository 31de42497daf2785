#pragma once

#include "runtime/warehouse/sql_dialect.h"

namespace vesk::runtime::warehouse::bigquery {

// The SQL of BigQuery: its lexical and statement rules and its insert of missing rows.
const SqlDialect& dialect();

}  // namespace vesk::runtime::warehouse::bigquery
