/*
 * Searches the whole length of the text for a NUL; the refusal names the parameter but does not
 * quote the text.
 */
#include "interface/py/json_argument.h"

#include <fmt/format.h>

#include "platform/os/nul.h"

namespace vesk::interface::py {

HostResult<void> check_json_argument(std::string_view parameter, std::string_view text) {
  if (!platform::os::contains_nul(text)) return {};
  return std::unexpected(
      to_py_err(fmt::format("argument '{}': JSON text contains a NUL character", parameter)));
}

}  // namespace vesk::interface::py
