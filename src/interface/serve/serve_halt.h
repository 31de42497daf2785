#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "runtime/serve/serve_error.h"

namespace vesk::interface::serve {

// The reason of a halt whose caller gives none.
inline constexpr const char* default_halt_reason = "manual halt";

// The halt command: suspends every compiled asset of `target_dir` not suspended yet, with
// `reason` (default_halt_reason when none), in the state directory of "vesk.yaml" in the current
// directory, whatever directory `target_dir` names (a file that does not load gives the default
// state directory, with a warning). Returns the names suspended by this call, sorted; see
// runtime::serve::halt for its failures.
std::expected<std::vector<std::string>, runtime::serve::ServeError> serve_halt(
    const std::filesystem::path& target_dir, const std::optional<std::string>& reason);

}  // namespace vesk::interface::serve
