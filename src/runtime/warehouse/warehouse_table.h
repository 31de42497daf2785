#pragma once

#include <cstddef>
#include <utility>
#include <variant>

#include "runtime/kind/connection/connection_spec.h"
#include "runtime/kind/connection/connection_variant.h"
#include "runtime/warehouse/bigquery/compiled_bigquery.h"
#include "runtime/warehouse/compiled_dbt.h"
#include "runtime/warehouse/duckdb/compiled_duckdb.h"
#include "runtime/warehouse/snowflake/compiled_snowflake.h"
#include "runtime/warehouse/warehouse_entry.h"

namespace vesk::runtime::warehouse {

// The table of warehouses: the one place that names them. One line per warehouse, each a
// WarehouseEntry written in the warehouse's own folder (its settings, its client and, through the
// client, its SQL, load and concurrency), in the order of the Connection kind's types. A compiled
// connection holds one of them; connecting, reading and writing a compiled file, resolving a
// Connection resource, inspection and the outputs of dbt profiles all choose here.
using WarehouseTable = std::variant<CompiledDbt,                    //
                                    bigquery::CompiledBigQuery,     //
                                    duckdb::CompiledDuckDb,         //
                                    snowflake::CompiledSnowflake>;  //

static_assert(std::variant_size_v<WarehouseTable> == kind::connection::connection_types.size());
static_assert([]<class... Entries>(std::variant<Entries...>*) {
  return (WarehouseEntry<Entries> && ...);
}(static_cast<WarehouseTable*>(nullptr)));
// Each line stands where its Connection spec stands, so that one tag text names both.
static_assert([]<std::size_t... I>(std::index_sequence<I...>) {
  using Specs = decltype(kind::connection::ConnectionSpec::variant);
  return ((entry_index<std::variant_alternative_t<I, Specs>, WarehouseTable> == I) && ...);
}(std::make_index_sequence<std::variant_size_v<WarehouseTable>>()));

}  // namespace vesk::runtime::warehouse
