/*
 * Resolves the state directory anew on each call and hands it with the names to the runtime's
 * resume, whose result is returned unchanged.
 */
#include "interface/serve/serve_resume.h"

#include "runtime/config/load_config.h"
#include "runtime/serve/resume.h"

namespace vesk::interface::serve {

std::expected<std::vector<std::string>, runtime::serve::suspended::SuspendedFileError> serve_resume(
    std::span<const std::string> names) {
  return runtime::serve::resume(names, runtime::config::resolve_vesk_dir("."));
}

}  // namespace vesk::interface::serve
