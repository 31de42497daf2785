/*
 * Picks the text by the alternative held; one overload per alternative means that adding an
 * alternative without its own overload fails to compile.
 */
#include "platform/process/process_error.h"

#include "platform/os/os_error.h"

namespace vesk::platform::process {

std::string ProcessError::to_string() const {
  struct Render {
    std::string operator()(const InvalidInput& e) const { return e.detail; }
    std::string operator()(const Start& e) const { return os::os_error_text(e.os_error); }
    std::string operator()(const Wait& e) const { return os::os_error_text(e.os_error); }
    std::string operator()(const Signal& e) const { return os::os_error_text(e.os_error); }
  };
  return std::visit(Render{}, variant);
}

}  // namespace vesk::platform::process
