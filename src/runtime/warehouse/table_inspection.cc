/*
 * Asks whichever warehouse entry the compiled connection holds for its inspection queries and
 * passes on a null unchanged.
 */
#include "runtime/warehouse/table_inspection.h"

#include <variant>

#include "runtime/warehouse/resolved_connection.h"

namespace vesk::runtime::warehouse {

std::unique_ptr<TableInspection> table_inspection(const ResolvedConnection& connection) {
  return std::visit([](const auto& entry) { return entry.table_inspection(); }, connection.variant);
}

}  // namespace vesk::runtime::warehouse
