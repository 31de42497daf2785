/*
 * Opens a connection by passing the stored profile settings to connect_dbt_profile; callers of
 * table_inspection must be ready for null.
 */
#include "runtime/warehouse/compiled_dbt.h"

#include "runtime/warehouse/connect_dbt.h"

namespace vesk::runtime::warehouse {

std::expected<std::unique_ptr<Connection>, ConnectionError> CompiledDbt::connect(
    const duration::Duration&) const {
  return connect_dbt_profile(profile, target, profiles_dir);
}

std::unique_ptr<TableInspection> CompiledDbt::table_inspection() const { return nullptr; }

}  // namespace vesk::runtime::warehouse
