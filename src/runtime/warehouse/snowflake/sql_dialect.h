#pragma once

#include "runtime/warehouse/sql_dialect.h"

namespace vesk::runtime::warehouse::snowflake {

// The SQL of Snowflake: its lexical and statement rules and its insert of missing rows.
const SqlDialect& dialect();

}  // namespace vesk::runtime::warehouse::snowflake
