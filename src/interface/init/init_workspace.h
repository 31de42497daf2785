#pragma once

#include <expected>
#include <filesystem>
#include <optional>

#include "interface/init/init_error.h"

namespace vesk::interface::init {

// The text of a new state directory's "config.yaml" (23 bytes). Nothing in the system reads it.
inline constexpr const char* backend_config_text = "backend:\n  type: local\n";

// Prepares a workspace on the local file system, in this order, each failure ending the call
// with what earlier steps made left in place:
//   1. `base_dir`/"resources" and 2. the state directory, each with its missing parents (Io);
//   3. "config.yaml" in the state directory with backend_config_text, only when it cannot be
//      looked at; an existing file is never rewritten, whatever it holds (Io);
//   4. the log database "logs.db" with its tables, opened and closed again at once. The call that
//      creates it first removes the export watermarks ("*.json" files directly in "watermarks";
//      other entries stay), since a new database numbers its rows from 1 again. A watermark that
//      cannot be listed or removed (a directory named like one) is Io, and the new database is
//      removed again so that the next run retries the reset; any other failure of the database
//      is Log;
//   5. "watermarks" (Io).
// The state directory is `state_dir`, else default_vesk_dir(); the project file "vesk.yaml" is
// never read. Run again on an initialised workspace it changes nothing. No lock is taken: two
// initialisations of one workspace at once may both write "config.yaml".
std::expected<void, InitError> init_workspace(
    const std::filesystem::path& base_dir, const std::optional<std::filesystem::path>& state_dir);

}  // namespace vesk::interface::init
