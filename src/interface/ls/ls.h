#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "interface/ls/ls_error.h"
#include "interface/ls/ls_output.h"

namespace vesk::interface::ls {

// Lists what the compiled target `target_dir` holds, from its compiled asset files alone: every
// compiled asset (also a file that "graph.json" no longer knows), and the connections, Conditions
// and Sync resources those assets use. "graph.json" must be readable, though its content is not
// used. Only reads; the files are read and parsed on up to 8 threads.
//
// `kinds` chooses the lists: each is matched after lower-casing against "asset", "connection",
// "conditions" and "sync"; no kinds means all four, a kind given twice is fine. A kind that is
// none of them fails before any file is read with LsError::InvalidKindFilter holding the
// kind as given: "invalid kind filter: '{}'. Valid values: Asset, Connection, Conditions, Sync".
//
// The Conditions row of a name takes its condition names from the last onDrift entry naming it
// (assets in name order, entries in file order). Failures end the call, with no partial answer:
// reading the target (LsError::Compile with load_compiled_assets' error), and the first file in
// name order that does not read as a compiled asset (LsError::Parse).
std::expected<LsOutput, LsError> ls(const std::filesystem::path& target_dir,
                                    std::span<const std::string> kinds);

}  // namespace vesk::interface::ls
