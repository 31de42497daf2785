#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "runtime/duration/duration.h"
#include "runtime/subprocess/env_map.h"
#include "runtime/warehouse/connection.h"
#include "runtime/warehouse/connection_error.h"
#include "runtime/warehouse/dbt_profile/dbt_profiles_file.h"
#include "runtime/warehouse/table_inspection.h"

namespace vesk::runtime::warehouse {

// What one entry of the table of warehouses (warehouse_table.h) gives: a warehouse's connection
// as compiled into an asset, a plain value whose copies are deep, with
//   name, identity_env   the Connection resource's name and its Identity's environment;
//   Spec                 the variant of kind::connection::ConnectionSpec it is compiled from;
//   record               its part of a compiled file's type errors ("struct variant ...");
//   settings(visit, records...)  the walk of its shared settings (kind::connection);
//   connect(default_timeout)     its client, the only way to a live Connection; the client in
//                                turn answers the warehouse's SQL (sql_dialect), its freshness
//                                query, its load and its concurrency;
//   table_inspection()           its queries of inspection, or null when it offers none.
// An entry that a dbt profile can point at also gives `dbt_adapter`, the "type" of such a dbt
// output, and open_dbt_output, its client opened on that output's settings.
template <class T>
concept WarehouseEntry = std::equality_comparable<T> && std::copyable<T> &&
    requires(const T& compiled) {
  { compiled.name } -> std::convertible_to<const std::string&>;
  { compiled.identity_env } -> std::convertible_to<const std::optional<subprocess::EnvMap>&>;
  typename T::Spec;
  { T::record } -> std::convertible_to<std::string_view>;
  {
    compiled.connect(std::declval<const duration::Duration&>())
    } -> std::same_as<std::expected<std::unique_ptr<Connection>, ConnectionError>>;
  { compiled.table_inspection() } -> std::same_as<std::unique_ptr<TableInspection>>;
};

// An entry that a dbt profile's output can name.
template <class T>
concept DbtAdapter = requires(const dbt_profile::AdapterConfig& output) {
  { T::dbt_adapter } -> std::convertible_to<std::string_view>;
  {
    T::open_dbt_output(output)
    } -> std::same_as<std::expected<std::unique_ptr<Connection>, ConnectionError>>;
};

// The position in the table `Table` (a std::variant of entries) of the entry compiled from the
// spec variant `Spec`; the size of the table when none is.
template <class Spec, class Table>
inline constexpr std::size_t entry_index = 0;
template <class Spec, class... Entries>
inline constexpr std::size_t entry_index<Spec, std::variant<Entries...>> = [] {
  constexpr std::array<bool, sizeof...(Entries)> matches{
      std::is_same_v<typename Entries::Spec, Spec>...};
  std::size_t index = 0;
  while (index < matches.size() && !matches[index]) ++index;
  return index;
}();

}  // namespace vesk::runtime::warehouse
