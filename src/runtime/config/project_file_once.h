#pragma once

#include <optional>

#include "runtime/config/load_config.h"
#include "runtime/config/vesk_config.h"
#include "runtime/duration/duration.h"

namespace vesk::runtime::config {

// The project file of the current directory for one command, read by the first call that needs
// a setting of it and never again: a command whose caller gave every setting does not read it,
// one that needs two settings reads it once. A file that did not load gives the defaults, with
// the warnings of vesk_dir_of and default_timeout_of. For the command's calling thread only.
class ProjectFileOnce {
 public:
  // vesk_dir_of the file; a warning names "./vesk.yaml".
  VeskDir vesk_dir();
  // default_timeout_of the file; a warning names "vesk.yaml".
  duration::Duration default_timeout();

 private:
  const LoadedConfig& loaded();

  std::optional<LoadedConfig> loaded_;
};

}  // namespace vesk::runtime::config
