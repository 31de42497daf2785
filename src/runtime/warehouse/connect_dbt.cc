/*
 * Turns a dbt profile into an open connection in two stages: the profiles file is loaded and
 * resolved to one output, then the output's adapter type selects an entry of WarehouseTable.
 * Failures of the first stage become AuthFailed, while those of the second are returned unchanged.
 */
#include "runtime/warehouse/connect_dbt.h"

#include <filesystem>
#include <utility>
#include <variant>

#include "runtime/warehouse/dbt_profile/dbt_profile_error.h"
#include "runtime/warehouse/warehouse_table.h"

namespace vesk::runtime::warehouse {

namespace {

using Opened = std::expected<std::unique_ptr<Connection>, ConnectionError>;

// The output opened by the entry whose dbt adapter it names.
template <class... Entries>
Opened open_output(const dbt_profile::AdapterConfig& output, std::variant<Entries...>*) {
  // The failure is the starting value, so it stands when no entry below matches.
  Opened opened =
      std::unexpected(ConnectionError{ConnectionError::UnsupportedAdapter{output.adapter_type}});
  // The null pointers carry only a type and are never dereferenced. Entries that do not satisfy
  // DbtAdapter are discarded at compile time. The fold does not stop at a match, so if two entries
  // shared a dbt_adapter, both would open and the later result would win.
  const auto try_entry = [&]<class Entry>(Entry*) {
    if constexpr (DbtAdapter<Entry>) {
      if (output.adapter_type == Entry::dbt_adapter) opened = Entry::open_dbt_output(output);
    }
  };
  (try_entry(static_cast<Entries*>(nullptr)), ...);
  return opened;
}

}  // namespace

std::expected<std::unique_ptr<Connection>, ConnectionError> connect_dbt_output(
    const dbt_profile::AdapterConfig& output) {
  return open_output(output, static_cast<WarehouseTable*>(nullptr));
}

std::expected<std::unique_ptr<Connection>, ConnectionError> connect_dbt_profile(
    const std::string& profile, const std::optional<std::string>& target,
    const std::optional<std::string>& profiles_dir) {
  const auto auth_failed = [](const dbt_profile::DbtProfileError& error) {
    return std::unexpected(ConnectionError{ConnectionError::AuthFailed{error.to_string()}});
  };
  auto file = profiles_dir ? dbt_profile::DbtProfilesFile::load(
                                 std::filesystem::path(*profiles_dir) / "profiles.yml")
                           : dbt_profile::DbtProfilesFile::load_default();
  if (!file) return auth_failed(file.error());
  auto output = file->resolve(profile, target);
  if (!output) return auth_failed(output.error());
  // The output is a reference into the local `file`, so an opened connection must not keep
  // references to its settings after this returns.
  return connect_dbt_output(output->get());
}

}  // namespace vesk::runtime::warehouse
