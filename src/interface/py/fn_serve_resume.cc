#include <expected>
#include <string>
#include <utility>

#include "interface/py/host_functions.h"
#include "interface/serve/name_list.h"
#include "interface/serve/serve_resume.h"

namespace vesk::interface::py {

// The names resumed, or with an empty list the names suspended, as a JSON array. The names are
// asset names, not paths: one that cannot be a file name is the command's own error.
HostResult<std::string> serve_resume(const ServeResumeArgs& args) {
  auto names = serve::serve_resume(args.selectors);
  if (!names) return std::unexpected(to_py_err(names.error()));
  auto text = serve::write_names(*names);
  if (!text) return std::unexpected(to_py_err(text.error()));
  return std::move(*text);
}

}  // namespace vesk::interface::py
