#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/time/clock.h"
#include "runtime/serve/serve_error.h"

namespace vesk::runtime::serve {

// Suspends every compiled asset of `target_dir` (each "assets/{name}.yaml", whatever
// "graph.json" holds, though that file must exist) that has no suspension record yet, in the
// local suspension directory "suspended" of `vesk_dir`, whatever backend the project uses. Each
// new record carries `reason`, the one time of the call taken from `clock`, and no execution id.
// An asset already suspended keeps its record (reason and time) and is not reported.
// Returns the names suspended by this call, sorted.
// Failures: the compiled names cannot be read (Compile; nothing is written); a record cannot be
// checked or written (Storage; the records written before it stay).
std::expected<std::vector<std::string>, ServeError> halt(
    const std::filesystem::path& target_dir, std::string_view reason,
    const std::filesystem::path& vesk_dir,
    const platform::time::Clock& clock = platform::time::system_clock());

}  // namespace vesk::runtime::serve
