/*
 * Keeps the result of the first project file read and answers later setting requests from it.
 */
#include "runtime/config/project_file_once.h"

#include <filesystem>

namespace vesk::runtime::config {

VeskDir ProjectFileOnce::vesk_dir() {
  return vesk_dir_of(loaded(), std::filesystem::path(".") / project_file_name);
}

duration::Duration ProjectFileOnce::default_timeout() {
  return default_timeout_of(loaded(), project_file_name);
}

const LoadedConfig& ProjectFileOnce::loaded() {
  // A failed load fills the optional too, so it is not retried.
  if (!loaded_) loaded_ = load_config(".");
  return *loaded_;
}

}  // namespace vesk::runtime::config
