#include "runtime/compile/dbt/cloud_stage.h"

#include <fmt/format.h>

#include <variant>

namespace vesk::runtime::compile::dbt {

std::optional<DbtCloudSource> find_dbt_cloud_source(std::span<const ResolvedAsset> assets) {
  using Dbt = kind::connection::ResolvedConnection::Dbt;
  for (const ResolvedAsset& asset : assets) {
    if (!asset.connection) continue;
    const auto* dbt = std::get_if<Dbt>(&asset.connection->variant);
    if (dbt == nullptr || !dbt->dbt_cloud_credentials_file) continue;
    return DbtCloudSource{&asset, *dbt->dbt_cloud_credentials_file};
  }
  return std::nullopt;
}

std::expected<void, CompileError> map_dbt_cloud_jobs(std::vector<ResolvedAsset>& assets) {
  const std::optional<DbtCloudSource> source = find_dbt_cloud_source(assets);
  if (!source) return {};
  return std::unexpected(CompileError{CompileError::DbtCloud{
      fmt::format("asset '{}' uses connection '{}', which sets dbtCloud: this build does not "
                  "map dbt Cloud jobs",
                  source->asset->name(), source->asset->connection->name())}});
}

}  // namespace vesk::runtime::compile::dbt
