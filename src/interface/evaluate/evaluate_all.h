#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "platform/task/runtime.h"
#include "runtime/evaluate/evaluate_error.h"

namespace vesk::interface::evaluate {

// The evaluate command: evaluates every compiled asset of `target_dir` that `selectors` less
// `excludes` choose (no selectors: every compiled asset), writes each result to the evaluation
// cache in `cache_dir` as "{asset}.json", and answers one compact JSON array of the results,
// sorted by asset name, each read back as a generic value so that the members of every object
// come in byte order of their keys ("assetName", "conditions", "ready"; a drifted status
// "reason" before "state"). The time limit of a condition that sets none is the `defaultTimeout`
// of "vesk.yaml" in the current directory. Assets are evaluated at the same time, within each
// connection's own limit (see evaluate_assets).
//
// With `dry_run` it instead answers, in selection order, the conditions each asset would check
// (its evaluation dry run, members sorted the same way): no query, no process, no file written,
// no project file read, `cache_dir` unused.
//
// Failures: the selection cannot be read (Compile with the loader's text); a compiled file that
// does not read (ParseCompiledAsset); a connection that does not open (ConnectionFailed); the
// evaluator's own errors; a cache file that cannot be written (CacheFailed, "cache error: {}" with
// the storage error's text); results that do not write or read back (Serialization). The first
// failing asset in selection order is reported; no array is answered, though cache files of other
// assets may have been written. Blocks the calling thread, which must not be one of `runtime`'s.
std::expected<std::string, runtime::evaluate::EvaluateError> evaluate_all(
    platform::task::Runtime& runtime, const std::filesystem::path& cache_dir,
    const std::filesystem::path& target_dir, std::span<const std::string> selectors,
    std::span<const std::string> excludes, bool dry_run);

// The evaluation dry run of one compiled asset file's text as compact JSON, in its writer's member
// order. Fails with ParseCompiledAsset when the text is not a compiled asset.
std::expected<std::string, runtime::evaluate::EvaluateError> dry_run_from_compiled(
    std::string_view compiled_text);

}  // namespace vesk::interface::evaluate
