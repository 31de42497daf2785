#pragma once

#include <expected>
#include <filesystem>

#include "platform/time/clock.h"
#include "runtime/config/vesk_config.h"
#include "runtime/log_export/export_error.h"

namespace vesk::runtime::log_export {

// The marker "_last_export_time" in the watermark directory holds the time of the last
// opportunistic export, in seconds since the epoch as decimal text. Only the opportunistic export
// reads and writes it, so an export started by hand does not postpone the next one.

// Whether an opportunistic export is due: true when the marker cannot be read or holds no finite
// number (white space around it is ignored), else whether at least the export's `interval`
// (fractions of a second included) has passed since the recorded time.
bool should_export(const std::filesystem::path& dir, const config::ExportConfig& export_config,
                   const platform::time::Clock& clock = platform::time::system_clock());

// Records now as the time of the last opportunistic export: the shortest decimal text that reads
// back as the same number, without a line break, replacing the marker in one step. Creates the
// directory and its parents when missing. Failure: Io.
std::expected<void, ExportError> mark_exported(
    const std::filesystem::path& dir,
    const platform::time::Clock& clock = platform::time::system_clock());

}  // namespace vesk::runtime::log_export
