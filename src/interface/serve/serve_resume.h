#pragma once

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "runtime/serve/suspended/suspended_file_error.h"

namespace vesk::interface::serve {

// The resume command: in the state directory of "vesk.yaml" in the current directory (a file that
// does not load gives the default state directory, with a warning), removes the suspension of
// each of `names`, taken as exact asset names, and returns the names resumed; with no names it
// removes nothing and lists the suspended assets. See runtime::serve::resume.
std::expected<std::vector<std::string>, runtime::serve::suspended::SuspendedFileError> serve_resume(
    std::span<const std::string> names);

}  // namespace vesk::interface::serve
