#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "runtime/warehouse/connection.h"
#include "runtime/warehouse/connection_error.h"
#include "runtime/warehouse/dbt_profile/dbt_profiles_file.h"

namespace vesk::runtime::warehouse {

// The client of the warehouse whose dbt adapter the output's "type" names, compared exactly
// (the table of warehouses: each entry's dbt_adapter), opened by that entry's open_dbt_output on
// the output's settings, without a time-out unless the output gives one; any other type, the
// empty one included, fails with UnsupportedAdapter carrying the type as written.
std::expected<std::unique_ptr<Connection>, ConnectionError> connect_dbt_output(
    const dbt_profile::AdapterConfig& output);

// Opens the connection of a dbt profile: reads "profiles.yml" in `profiles_dir` when given (the
// text as written, no "~" expansion; an empty text means the current directory), else the default
// file, and takes the output of `target`, or of the profile's default target. A file that cannot
// be loaded, or a profile or target it lacks, fails with AuthFailed carrying the dbt profile
// error's text; then as connect_dbt_output. Reads the file anew on every call.
std::expected<std::unique_ptr<Connection>, ConnectionError> connect_dbt_profile(
    const std::string& profile, const std::optional<std::string>& target,
    const std::optional<std::string>& profiles_dir);

}  // namespace vesk::runtime::warehouse
