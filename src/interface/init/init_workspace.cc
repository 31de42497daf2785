/*
 * Lays out a workspace as a chain of steps that each return an expected: the first failure is
 * handed straight back and the steps after it do not run. One state path, chosen at the start, is
 * shared by the config file, the log database and the watermark directory. Each step accepts what
 * an earlier run left behind, so a call that failed half-way can be repeated.
 */
#include "interface/init/init_workspace.h"

#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "interface/init/workspace_paths.h"
#include "platform/os/atomic_file.h"
#include "runtime/config/state_layout.h"
#include "runtime/config/vesk_config.h"
#include "runtime/log/state_log_store.h"
#include "runtime/storage/local/local_files.h"

namespace vesk::interface::init {
namespace {

namespace fs = std::filesystem;

std::expected<void, InitError> make_directories(const fs::path& dir) {
  std::error_code error;
  // For a directory that already exists this returns false without setting an error, so only the
  // error code decides; testing the return value would make a second run fail.
  fs::create_directories(dir, error);
  if (error) return std::unexpected(InitError::os(error));
  return {};
}

std::expected<void, InitError> write_backend_config(const fs::path& state_dir) {
  const fs::path config = state_dir / runtime::config::backend_config_file;
  if (runtime::storage::local::status_readable(config)) return {};
  if (auto written = platform::os::replace_file(config, backend_config_text); !written) {
    return std::unexpected(InitError::os(written.error()));
  }
  return {};
}

// Opens the log database, creating it and its tables when missing, and closes it again.
std::expected<void, InitError> prepare_log_database(const fs::path& state_dir) {
  auto store = runtime::log::open_state_log_store(state_dir);
  if (store) return {};
  // The opener reports a watermark it could not list or remove as Io: a file-system failure of
  // this workspace, not of the database.
  if (auto* io = std::get_if<runtime::log::LogError::Io>(&store.error().variant)) {
    // The message is moved into this module's own Io, so the user reads "I/O error: ..." and not
    // "log error: ...".
    return std::unexpected(InitError{InitError::Io{std::move(io->message)}});
  }
  return std::unexpected(InitError{InitError::Log{std::move(store.error())}});
}

}  // namespace

std::expected<void, InitError> init_workspace(const fs::path& base_dir,
                                              const std::optional<fs::path>& state_dir) {
  const fs::path state = state_dir ? *state_dir : runtime::config::default_vesk_dir();
  if (auto made = make_directories(resources_dir(base_dir)); !made) return made;
  // Has to come before the next two steps, which both put files into this directory.
  if (auto made = make_directories(state); !made) return made;
  if (auto written = write_backend_config(state); !written) return written;
  if (auto opened = prepare_log_database(state); !opened) return opened;
  return make_directories(runtime::log::watermark_dir(state));
}

}  // namespace vesk::interface::init
