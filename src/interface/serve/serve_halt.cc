/*
 * Settles the state directory and the reason, then leaves the halt itself to the runtime layer.
 */
#include "interface/serve/serve_halt.h"

#include "runtime/config/load_config.h"
#include "runtime/serve/halt.h"

namespace vesk::interface::serve {

std::expected<std::vector<std::string>, runtime::serve::ServeError> serve_halt(
    const std::filesystem::path& target_dir, const std::optional<std::string>& reason) {
  const runtime::config::VeskDir vesk_dir = runtime::config::resolve_vesk_dir(".");
  // An empty reason counts as given and is passed on; only an absent one gets the default.
  return runtime::serve::halt(target_dir, reason.value_or(default_halt_reason), vesk_dir);
}

}  // namespace vesk::interface::serve
