/*
 * Checks the paths in the order given and reports only the first that holds a NUL; an entry whose
 * path pointer is null is skipped.
 */
#include "interface/py/path_argument.h"

#include <fmt/format.h>

#include "platform/os/nul.h"

namespace vesk::interface::py {

HostResult<void> check_path_arguments(std::initializer_list<PathArgument> arguments) {
  for (const PathArgument& argument : arguments) {
    if (argument.path == nullptr || !platform::os::contains_nul(*argument.path)) continue;
    return std::unexpected(
        to_py_err(fmt::format("argument '{}': path contains a NUL character", argument.parameter)));
  }
  return {};
}

}  // namespace vesk::interface::py
