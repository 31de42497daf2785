#pragma once

#include <expected>
#include <filesystem>

#include "runtime/config/config_error.h"
#include "runtime/config/vesk_config.h"

namespace vesk::runtime::config {

// The name of the project file inside a project directory.
inline constexpr const char* project_file_name = "vesk.yaml";

// Reads "vesk.yaml" in `project_dir` (a relative directory is taken relative to the current
// directory). A file that does not exist gives VeskConfig::defaults(); a file that exists but
// cannot be read, or whose bytes are not UTF-8, is ConfigError::Io; text that is not a project
// file is ConfigError::Yaml (see parse_vesk_config). The file is read anew on every call and
// nothing is written. Safe to call from any thread.
std::expected<VeskConfig, ConfigError> load_config(const std::filesystem::path& project_dir);

// A project file as one call read it: its configuration, or why it did not load. A command reads
// the project file once and takes every setting it needs from this one value.
using LoadedConfig = std::expected<VeskConfig, ConfigError>;

// The state directory of a loaded project file: its `veskDir` (the default when the file or the
// key is absent), else default_vesk_dir(). A file that did not load is reported as a warning
// naming `file`, since the default directory then used may not be the one the file names.
VeskDir vesk_dir_of(const LoadedConfig& config, const std::filesystem::path& file);

// The default time limit of a loaded project file: its `defaultTimeout` (one hour when the file
// or the key is absent), else one hour, a file that did not load reported as a warning naming
// `file`.
duration::Duration default_timeout_of(const LoadedConfig& config,
                                      const std::filesystem::path& file);

// vesk_dir_of the project file in `project_dir`. Never fails.
VeskDir resolve_vesk_dir(const std::filesystem::path& project_dir);

}  // namespace vesk::runtime::config
