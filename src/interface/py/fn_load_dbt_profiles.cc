#include <expected>
#include <string>
#include <utility>

#include "interface/init/dbt_profiles.h"
#include "interface/py/host_functions.h"
#include "platform/json/json_writer.h"

namespace vesk::interface::py {

// The profiles of the user's default "profiles.yml", read at call time:
// {"profiles":[{"defaultTarget":..,"name":..,"targets":[..]}]}, profiles by name and targets in
// ascending byte order, the default target as written even when it names no output.
HostResult<std::string> load_dbt_profiles() {
  auto profiles = init::load_dbt_profiles();
  if (!profiles) return std::unexpected(to_py_err(profiles.error()));
  auto text = platform::json::write_compact(init::to_json(*profiles));
  if (!text) return std::unexpected(to_py_err(text.error()));
  return std::move(*text);
}

}  // namespace vesk::interface::py
