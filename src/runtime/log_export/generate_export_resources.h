#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "runtime/compile/compile_error.h"
#include "runtime/compile/compile_output.h"
#include "runtime/config/vesk_config.h"
#include "runtime/kind/vesk_kind.h"

namespace vesk::runtime::log_export {

// The log tables that the export keeps in the warehouse, in export order.
inline constexpr std::array<std::string_view, 3> export_tables = {"evaluate_logs", "sync_logs",
                                                                  "sync_evaluations"};

// The resources that keep the log tables exported when the project file has an `export` section,
// built directly (they skip the document checks), each with the resource documents' API version
// and no labels or annotations, in this order:
// 1. Conditions "vesk-export-drift": one Command condition "unexported-rows" running
//    sh -c "out=$(vesk export --select {{ sync.table }} --dry-run) && printf '%s' \"$out\" |
//    jq -e -s '...'", ready only when `vesk` exited 0 and its dry run printed one JSON array
//    holding that table with a count of 0 (a `vesk` that is missing or fails, nothing printed,
//    garbage, `[]` or a count above 0: drifted), every `interval` of the export (whole seconds,
//    its text the standard formatting) and with the export's `timeout`.
// 2. Sync "vesk-export": a run step "vesk", "export", "--select", "{{ sync.table }}" with the
//    export's `timeout`.
// 3.-5. Asset "vesk-export-{table}" per table of export_tables: no connection, no upstreams,
//    autoSync, one onDrift entry pairing "vesk-export-drift" with "vesk-export", `with` table.
// The compile pipeline appends them after every other resource; their names resolve and their
// placeholders expand like any other. Cannot fail.
std::vector<kind::VeskKind> generate_export_resources(const config::ExportConfig& export_config);

// compile::compile of the resources under `resources_dir` into `target_dir`, with the export's
// resources after the project's own when `project` (the loaded project file; null: none was read)
// has an `export` section. Every command that compiles a project compiles it so.
std::expected<compile::CompileOutput, compile::CompileError> compile_project(
    const std::filesystem::path& resources_dir, const std::filesystem::path& target_dir,
    const config::VeskConfig* project);

}  // namespace vesk::runtime::log_export
