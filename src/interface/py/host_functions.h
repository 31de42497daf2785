#pragma once

// The 24 host functions as plain C++: one argument struct per function, already converted from
// the interpreter's objects, and one body per function, each in its own file fn_<name>.cc.
//
// The module layer (function_table.cc) matches and converts the arguments into the struct, so a
// body never sees an interpreter object and never runs when an argument is wrong. Members that
// the host may leave out start with their defaults here. It then runs the body, with a per-call
// runtime when the function has one, and turns the body's result into the return value: a
// std::string becomes a str, void becomes None, and a HostError becomes the exception.
//
// A body checks its path arguments, then calls one function of the command layer (plain C++ in
// src/interface/<area>/, which reads the project file at most once and calls the runtime), and
// turns the value it returns into the answer's text; it never calls into src/runtime/ itself. An
// error becomes a HostError through to_py_err, which keeps the error's display text unchanged:
//
//   HostResult<std::string> compile_assets(const CompileAssetsArgs& args) {
//     auto summary = compile::compile_assets(args.resources_dir, args.target_dir,
//                                            args.project_dir);
//     if (!summary) return std::unexpected(to_py_err(summary.error()));
//     auto text = platform::json::write_compact(compile::to_json(*summary));
//     if (!text) return std::unexpected(to_py_err(text.error()));
//     return std::move(*text);
//   }
//
// set_log_level (fn_set_log_level.cc) is the smallest real one. Bodies that need the
// process-wide runtime get it from shared_runtime() (runtimes.h) at the point where the work
// needs it; its failure is already a HostError (a panic). A body never raises and never
// throws: an exception escaping it is caught by the call frame and becomes the panic exception.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "interface/py/host_error.h"
#include "platform/task/runtime.h"

namespace vesk::interface::py {

struct SetLogLevelArgs {
  std::string level;
};
HostResult<void> set_log_level(const SetLogLevelArgs& args);

HostResult<void> init_log();

HostResult<std::string> load_dbt_profiles();

struct EvaluateAllArgs {
  std::string target_dir;
  std::vector<std::string> selectors;
  std::vector<std::string> excludes;
  std::optional<std::string> cache_dir;
  bool dry_run = false;
};
HostResult<std::string> evaluate_all(const EvaluateAllArgs& args, platform::task::Runtime& runtime);

struct CompileAssetsArgs {
  std::string resources_dir;
  std::string target_dir;
  std::optional<std::string> project_dir;
};
HostResult<std::string> compile_assets(const CompileAssetsArgs& args);

struct ListDbtOriginDirsArgs {
  std::string resources_dir;
};
HostResult<std::string> list_dbt_origin_dirs(const ListDbtOriginDirsArgs& args);

struct ProposeSyncArgs {
  std::string target_dir;
  std::vector<std::string> selectors;
  std::string sync_type;
  std::vector<std::string> excludes;
  std::optional<std::string> stages;
  std::optional<std::string> cache_dir;
};
HostResult<std::string> propose_sync(const ProposeSyncArgs& args, platform::task::Runtime& runtime);

struct ExecuteSyncProposalArgs {
  std::string proposal_json;
  std::string sync_type;
  std::optional<std::string> stages;
  std::optional<std::string> cache_dir;
  bool force = false;
};
HostResult<std::string> execute_sync_proposal(const ExecuteSyncProposalArgs& args);

struct AssetStatusArgs {
  std::string target_dir;
  std::vector<std::string> selectors;
  std::vector<std::string> excludes;
  std::optional<std::string> cache_dir;
  std::optional<std::string> db_path;
  std::optional<std::string> logs_dir;
  std::optional<std::string> suspended_dir;
};
HostResult<std::string> asset_status(const AssetStatusArgs& args);

struct ExportDryRunArgs {
  std::optional<std::string> select;
};
HostResult<std::string> export_dry_run(const ExportDryRunArgs& args);

struct ExportLogsArgs {
  std::optional<std::string> select;
  std::string resources_dir = "resources";
};
HostResult<std::string> export_logs(const ExportLogsArgs& args, platform::task::Runtime& runtime);

struct TryExportArgs {
  std::string resources_dir = "resources";
  std::string project_dir = ".";
};
// Never fails: the frame returns None without calling it when no runtime can be built.
HostResult<void> try_export(const TryExportArgs& args, platform::task::Runtime& runtime);

struct InitWorkspaceArgs {
  std::string base_dir = ".";
  std::optional<std::string> vesk_dir;
};
HostResult<void> init_workspace(const InitWorkspaceArgs& args);

struct RunDbtDebugArgs {
  std::string project_dir;
  std::string profile;
  std::optional<std::string> target;  // required, but may be None
};
HostResult<void> run_dbt_debug(const RunDbtDebugArgs& args);

struct WriteInitDbtFilesArgs {
  std::string base_dir;
  std::string entries_json;
};
HostResult<std::string> write_init_dbt_files(const WriteInitDbtFilesArgs& args);

struct ServeArgs {
  std::string resources_dir;
  std::string target_dir;
  std::vector<std::string> selectors;
  std::vector<std::string> excludes;
  std::optional<std::string> cache_dir;
  std::optional<std::string> project_dir;
};
HostResult<void> serve(const ServeArgs& args, platform::task::Runtime& runtime);

struct ServeResumeArgs {
  std::vector<std::string> selectors;
};
HostResult<std::string> serve_resume(const ServeResumeArgs& args);

struct ServeHaltArgs {
  std::string target_dir;
  std::optional<std::string> reason;
};
HostResult<std::string> serve_halt(const ServeHaltArgs& args);

struct ListResourcesArgs {
  std::string target_dir;
  std::vector<std::string> kinds;
};
HostResult<std::string> list_resources(const ListResourcesArgs& args);

struct FormatEvaluateTextArgs {
  std::string json_str;
};
HostResult<std::string> format_evaluate_text(const FormatEvaluateTextArgs& args);

struct FormatStatusTextArgs {
  std::string json_str;
};
HostResult<std::string> format_status_text(const FormatStatusTextArgs& args);

struct FormatLsTextArgs {
  std::string json_str;
};
HostResult<std::string> format_ls_text(const FormatLsTextArgs& args);

struct FormatInspectTextArgs {
  std::string json_str;
};
HostResult<std::string> format_inspect_text(const FormatInspectTextArgs& args);

struct ListInspectionsArgs {
  std::string asset_name;
  std::uint64_t limit = 5;
  std::optional<std::string> target_dir;
  bool changed_only = false;
  std::optional<std::string> vesk_dir;
};
HostResult<std::string> list_inspections(const ListInspectionsArgs& args);

}  // namespace vesk::interface::py
