/*
 * Binds the Python parameters of the host functions to members of their argument structs and
 * exposes the bodies as CPython method records. A signature, built at compile time from param()
 * entries, goes into fastcall as a template argument next to the body, so that every pairing
 * yields its own C entry point. The records array joins that entry point to a name, a calling
 * convention and a help text, and function_records() hands the array out. Names, parameter order
 * and defaults are repeated by hand in the help texts, so a changed signature needs the same
 * change there.
 */
#include "interface/py/function_table.h"

#include <array>

#include "interface/py/call_frame.h"
#include "interface/py/host_functions.h"

namespace vesk::interface::py {
namespace {

// Both template arguments are deduced from the member pointer: &EvaluateAllArgs::dry_run gives
// Args = EvaluateAllArgs and T = bool. Nothing compares the text name with the member, so a
// mismatched pair still compiles.
template <typename Args, typename T>
constexpr Param<Args, T> param(const char* name, T Args::*member) {
  return {name, member};
}

using RU = RuntimeUse;

// The number is how many leading parameters the caller must supply; the others keep the defaults
// of the argument struct. Entries stand in positional order, so the required ones come first.
constexpr auto set_log_level_sig =
    signature("set_log_level", 1, param("level", &SetLogLevelArgs::level));
// With 2 required, evaluate_all(target_dir, selectors) is a complete call: excludes stays empty,
// cache_dir unset and dry_run false.
constexpr auto evaluate_all_sig = signature(
    "evaluate_all", 2, param("target_dir", &EvaluateAllArgs::target_dir),
    param("selectors", &EvaluateAllArgs::selectors), param("excludes", &EvaluateAllArgs::excludes),
    param("cache_dir", &EvaluateAllArgs::cache_dir), param("dry_run", &EvaluateAllArgs::dry_run));
// resources_dir and target_dir are both strings, so swapping these two entries would compile and
// silently exchange the directories of positional callers.
constexpr auto compile_assets_sig =
    signature("compile_assets", 2, param("resources_dir", &CompileAssetsArgs::resources_dir),
              param("target_dir", &CompileAssetsArgs::target_dir),
              param("project_dir", &CompileAssetsArgs::project_dir));
constexpr auto list_dbt_origin_dirs_sig = signature(
    "list_dbt_origin_dirs", 1, param("resources_dir", &ListDbtOriginDirsArgs::resources_dir));
// sync_type stands before excludes because it is required: the 3 covers target_dir, selectors and
// sync_type.
constexpr auto propose_sync_sig = signature(
    "propose_sync", 3, param("target_dir", &ProposeSyncArgs::target_dir),
    param("selectors", &ProposeSyncArgs::selectors),
    param("sync_type", &ProposeSyncArgs::sync_type), param("excludes", &ProposeSyncArgs::excludes),
    param("stages", &ProposeSyncArgs::stages), param("cache_dir", &ProposeSyncArgs::cache_dir));
constexpr auto execute_sync_proposal_sig = signature(
    "execute_sync_proposal", 2, param("proposal_json", &ExecuteSyncProposalArgs::proposal_json),
    param("sync_type", &ExecuteSyncProposalArgs::sync_type),
    param("stages", &ExecuteSyncProposalArgs::stages),
    param("cache_dir", &ExecuteSyncProposalArgs::cache_dir),
    param("force", &ExecuteSyncProposalArgs::force));
// The four parameters after excludes are optionals, so the body can tell an omitted path from an
// empty string.
constexpr auto asset_status_sig = signature(
    "asset_status", 2, param("target_dir", &AssetStatusArgs::target_dir),
    param("selectors", &AssetStatusArgs::selectors), param("excludes", &AssetStatusArgs::excludes),
    param("cache_dir", &AssetStatusArgs::cache_dir), param("db_path", &AssetStatusArgs::db_path),
    param("logs_dir", &AssetStatusArgs::logs_dir),
    param("suspended_dir", &AssetStatusArgs::suspended_dir));
constexpr auto export_dry_run_sig =
    signature("export_dry_run", 0, param("select", &ExportDryRunArgs::select));
// An omitted resources_dir takes its value from the initializer in ExportLogsArgs; the default
// shown in the help text is documentation only and has to be kept equal to it.
constexpr auto export_logs_sig =
    signature("export_logs", 0, param("select", &ExportLogsArgs::select),
              param("resources_dir", &ExportLogsArgs::resources_dir));
constexpr auto try_export_sig =
    signature("try_export", 0, param("resources_dir", &TryExportArgs::resources_dir),
              param("project_dir", &TryExportArgs::project_dir));
constexpr auto init_workspace_sig =
    signature("init_workspace", 0, param("base_dir", &InitWorkspaceArgs::base_dir),
              param("vesk_dir", &InitWorkspaceArgs::vesk_dir));
// The 3 includes target: its std::optional type admits None as a value, but whether an argument
// may be left out is decided by this count.
constexpr auto run_dbt_debug_sig = signature(
    "run_dbt_debug", 3, param("project_dir", &RunDbtDebugArgs::project_dir),
    param("profile", &RunDbtDebugArgs::profile), param("target", &RunDbtDebugArgs::target));
constexpr auto write_init_dbt_files_sig =
    signature("write_init_dbt_files", 2, param("base_dir", &WriteInitDbtFilesArgs::base_dir),
              param("entries_json", &WriteInitDbtFilesArgs::entries_json));
// resources_dir comes before target_dir, as in compile_assets, whereas evaluate_all and
// propose_sync start with target_dir; positional callers depend on this order.
constexpr auto serve_sig = signature(
    "serve", 3, param("resources_dir", &ServeArgs::resources_dir),
    param("target_dir", &ServeArgs::target_dir), param("selectors", &ServeArgs::selectors),
    param("excludes", &ServeArgs::excludes), param("cache_dir", &ServeArgs::cache_dir),
    param("project_dir", &ServeArgs::project_dir));
constexpr auto serve_resume_sig =
    signature("serve_resume", 1, param("selectors", &ServeResumeArgs::selectors));
constexpr auto serve_halt_sig =
    signature("serve_halt", 1, param("target_dir", &ServeHaltArgs::target_dir),
              param("reason", &ServeHaltArgs::reason));
// kinds is among the 2 required, so the caller has to pass it and cannot fall back on the struct's
// empty vector.
constexpr auto list_resources_sig =
    signature("list_resources", 2, param("target_dir", &ListResourcesArgs::target_dir),
              param("kinds", &ListResourcesArgs::kinds));
constexpr auto format_evaluate_text_sig =
    signature("format_evaluate_text", 1, param("json_str", &FormatEvaluateTextArgs::json_str));
constexpr auto format_status_text_sig =
    signature("format_status_text", 1, param("json_str", &FormatStatusTextArgs::json_str));
constexpr auto format_ls_text_sig =
    signature("format_ls_text", 1, param("json_str", &FormatLsTextArgs::json_str));
constexpr auto format_inspect_text_sig =
    signature("format_inspect_text", 1, param("json_str", &FormatInspectTextArgs::json_str));
// Only asset_name is required; an omitted limit stays 5. The member is an unsigned 64-bit integer,
// so a negative limit has no representation in the struct.
constexpr auto list_inspections_sig =
    signature("list_inspections", 1, param("asset_name", &ListInspectionsArgs::asset_name),
              param("limit", &ListInspectionsArgs::limit),
              param("target_dir", &ListInspectionsArgs::target_dir),
              param("changed_only", &ListInspectionsArgs::changed_only),
              param("vesk_dir", &ListInspectionsArgs::vesk_dir));

// Named arrays, because a string literal cannot be a template argument and noargs takes the name
// as one.
constexpr char init_log_name[] = "init_log";
constexpr char load_dbt_profiles_name[] = "load_dbt_profiles";

// With these flags the interpreter passes an argument array, the positional count and a tuple of
// keyword names. Entry points made by fastcall need this value, those made by noargs need
// METH_NOARGS.
constexpr int fast = METH_FASTCALL | METH_KEYWORDS;

// PyMethodDef holds one function pointer type for every calling convention. The interpreter
// chooses the real type from the record's flags and casts back before the call, so a wrong flag is
// not caught by the compiler and would call through the wrong type.
template <typename F>
PyCFunction as_cfunction(F* function) {
  // The step through void (*)() avoids a warning about incompatible function types: GCC's
  // -Wcast-function-type accepts that type as matching any other.
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// Not const, since CPython takes a mutable PyMethodDef*, and static, since function objects keep
// pointing at their record. The 24 must equal the number of entries: one entry too many fails to
// compile, but one too few leaves a zeroed record with a null name. RU::per_call goes with the
// bodies that take a Runtime&, except try_export, whose per_call_or_none lets a failure to build
// the runtime end in None. Each help text must begin with the record's own name and an opening
// parenthesis, or the interpreter does not recognise the signature.
std::array<PyMethodDef, 24> records = {{
    {"set_log_level", as_cfunction(&fastcall<set_log_level_sig, set_log_level>), fast,
     "set_log_level(level)\n--\n\n"
     "Sets the level of the log output.\n"
     "Must be called before any other vesk function for the level to take effect."},
    {"init_log", as_cfunction(&noargs<init_log_name, init_log>), METH_NOARGS,
     "init_log()\n--\n\n"
     "Installs the log output with default settings.\n"
     "Uses VESK_LOG_LEVEL env var if set, otherwise defaults to warn."},
    {"load_dbt_profiles", as_cfunction(&noargs<load_dbt_profiles_name, load_dbt_profiles>),
     METH_NOARGS,
     "load_dbt_profiles()\n--\n\n"
     "Loads ~/.dbt/profiles.yml and returns profile information as JSON."},
    {"evaluate_all", as_cfunction(&fastcall<evaluate_all_sig, evaluate_all, RU::per_call>), fast,
     "evaluate_all(target_dir, selectors, excludes=..., cache_dir=None, dry_run=False)\n--\n\n"
     "Evaluates all compiled assets matching selectors.\n"
     "Returns JSON array of evaluation results."},
    {"compile_assets", as_cfunction(&fastcall<compile_assets_sig, compile_assets>), fast,
     "compile_assets(resources_dir, target_dir, project_dir=None)\n--\n\n"
     "Compiles resources and returns a summary JSON.\n"
     "Returns: `{\"nodes\": 2, \"edges\": 1, \"target\": \"target\"}`"},
    {"list_dbt_origin_dirs",
     as_cfunction(&fastcall<list_dbt_origin_dirs_sig, list_dbt_origin_dirs>), fast,
     "list_dbt_origin_dirs(resources_dir)\n--\n\n"
     "Lists dbt Origin project directories found in `resources_dir`.\n"
     "Returns a comma-separated string of directories, or empty string if none."},
    {"propose_sync", as_cfunction(&fastcall<propose_sync_sig, propose_sync, RU::per_call>), fast,
     "propose_sync(target_dir, selectors, sync_type, excludes=..., stages=None, cache_dir=None)"
     "\n--\n\n"
     "Builds sync proposals for all compiled assets matching selectors.\n"
     "Returns JSON array of proposals."},
    {"execute_sync_proposal",
     as_cfunction(&fastcall<execute_sync_proposal_sig, execute_sync_proposal>), fast,
     "execute_sync_proposal(proposal_json, sync_type, stages=None, cache_dir=None, force=False)"
     "\n--\n\n"
     "Executes sync for a single proposal returned by `propose_sync`."},
    {"asset_status", as_cfunction(&fastcall<asset_status_sig, asset_status>), fast,
     "asset_status(target_dir, selectors, excludes=..., cache_dir=None, db_path=None, "
     "logs_dir=None, suspended_dir=None)\n--\n\n"
     "Returns convergence status (cached evaluation + latest sync log + suspended state) as JSON."},
    {"export_dry_run", as_cfunction(&fastcall<export_dry_run_sig, export_dry_run>), fast,
     "export_dry_run(select=None)\n--\n\n"
     "Runs export dry-run and returns JSON array of results."},
    {"export_logs", as_cfunction(&fastcall<export_logs_sig, export_logs, RU::per_call>), fast,
     "export_logs(select=None, resources_dir=\"resources\")\n--\n\n"
     "Runs full export and returns JSON array of results."},
    {"try_export", as_cfunction(&fastcall<try_export_sig, try_export, RU::per_call_or_none>), fast,
     "try_export(resources_dir=\"resources\", project_dir=\".\")\n--\n\n"
     "Attempts export if configured and interval has elapsed.\n"
     "Failures are logged as warnings and do not affect the caller."},
    {"init_workspace", as_cfunction(&fastcall<init_workspace_sig, init_workspace>), fast,
     "init_workspace(base_dir=\".\", vesk_dir=None)\n--\n\n"},
    {"run_dbt_debug", as_cfunction(&fastcall<run_dbt_debug_sig, run_dbt_debug>), fast,
     "run_dbt_debug(project_dir, profile, target)\n--\n\n"},
    {"write_init_dbt_files",
     as_cfunction(&fastcall<write_init_dbt_files_sig, write_init_dbt_files>), fast,
     "write_init_dbt_files(base_dir, entries_json)\n--\n\n"
     "Generates and writes connection.yaml and origin.yaml from dbt project entries.\n"
     "`entries` is a JSON array: "
     "`[{\"projectDir\": \"...\", \"profile\": \"...\", \"target\": \"...\"}]`\n"
     "Returns JSON with paths of written files."},
    {"serve", as_cfunction(&fastcall<serve_sig, serve, RU::per_call>), fast,
     "serve(resources_dir, target_dir, selectors, excludes=..., cache_dir=None, project_dir=None)"
     "\n--\n\n"
     "Compiles resources and starts the reconciliation loop.\n"
     "Blocks until Ctrl-C is received."},
    {"serve_resume", as_cfunction(&fastcall<serve_resume_sig, serve_resume>), fast,
     "serve_resume(selectors)\n--\n\n"},
    {"serve_halt", as_cfunction(&fastcall<serve_halt_sig, serve_halt>), fast,
     "serve_halt(target_dir, reason=None)\n--\n\n"},
    {"list_resources", as_cfunction(&fastcall<list_resources_sig, list_resources>), fast,
     "list_resources(target_dir, kinds)\n--\n\n"
     "Lists all compiled resources in target/ as JSON."},
    {"format_evaluate_text",
     as_cfunction(&fastcall<format_evaluate_text_sig, format_evaluate_text>), fast,
     "format_evaluate_text(json_str)\n--\n\n"
     "Formats JSON output as text table for evaluate results."},
    {"format_status_text", as_cfunction(&fastcall<format_status_text_sig, format_status_text>),
     fast,
     "format_status_text(json_str)\n--\n\n"
     "Formats JSON output as text table for status results."},
    {"format_ls_text", as_cfunction(&fastcall<format_ls_text_sig, format_ls_text>), fast,
     "format_ls_text(json_str)\n--\n\n"
     "Formats JSON output as text table for ls results."},
    {"format_inspect_text", as_cfunction(&fastcall<format_inspect_text_sig, format_inspect_text>),
     fast,
     "format_inspect_text(json_str)\n--\n\n"
     "Formats inspection JSON as human-readable text."},
    {"list_inspections", as_cfunction(&fastcall<list_inspections_sig, list_inspections>), fast,
     "list_inspections(asset_name, limit=5, target_dir=None, changed_only=False, vesk_dir=None)"
     "\n--\n\n"
     "Lists recent inspections for an asset as JSON.\n"
     "If `target_dir` is provided, attempts to backfill empty jobs\n"
     "from BigQuery INFORMATION_SCHEMA.JOBS.\n"
     "If `changed_only` is true, returns only inspections where any\n"
     "comparison item has different before and after values.\n"
     "If `vesk_dir` is provided, uses it instead of resolving from config."},
}};

}  // namespace

// The span covers exactly the 24 records with no null terminator after them, so callers must walk
// it by size and cannot use it as a PyModuleDef method table.
std::span<PyMethodDef> function_records() { return records; }

}  // namespace vesk::interface::py
