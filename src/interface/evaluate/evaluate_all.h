#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/task/runtime.h"
#include "runtime/evaluate/asset_eval_result.h"
#include "runtime/evaluate/dry_run.h"
#include "runtime/evaluate/evaluate_error.h"

namespace vesk::interface::evaluate {

// What the evaluate command is asked.
struct EvaluateAllRequest {
  std::filesystem::path target_dir;
  std::vector<std::string> selectors{};  // none: every compiled asset
  std::vector<std::string> excludes{};
  // Where each result is cached as "{asset}.json"; none: "cache/evaluate" in the state directory
  // of "vesk.yaml" in the current directory.
  std::optional<std::filesystem::path> cache_dir{};
  bool dry_run = false;
};

// The answer of the evaluate command: the results sorted by asset name, or with `dry_run` the
// conditions each asset would check, in selection order.
using EvaluateAllAnswer = std::variant<std::vector<runtime::evaluate::AssetEvalResult>,
                                       std::vector<runtime::evaluate::DryRunResult>>;

// The evaluate command: evaluates every compiled asset of the target directory that the selectors
// less the excludes choose (no selectors: every compiled asset) and writes each result to the
// evaluation cache. Assets are evaluated at the same time, within each connection's own limit
// (see evaluate_assets). The project file "vesk.yaml" of the current directory is read once,
// and only when a setting of it is used: the state directory when no cache directory is given,
// the time limit of a condition that sets none (`defaultTimeout`) when not a dry run; a file that
// does not load gives the defaults, with a warning.
//
// With `dry_run` it evaluates nothing: no query, no process, no file written.
//
// Failures: the selection cannot be read (Compile with the loader's text); a compiled file that
// does not read (ParseCompiledAsset); a connection that does not open (ConnectionFailed); the
// evaluator's own errors; a cache file that cannot be written (CacheFailed, "cache error: {}" with
// the storage error's text). The first failing asset in selection order is reported, though cache
// files of other assets may have been written. Blocks the calling thread, which must not be one of
// `runtime`'s.
std::expected<EvaluateAllAnswer, runtime::evaluate::EvaluateError> evaluate_all(
    platform::task::Runtime& runtime, const EvaluateAllRequest& request);

// The answer as one compact JSON array, the members of every object in byte order of their keys
// ("assetName", "conditions", "ready"; a drifted status "reason" before "state"; a dry run's
// condition "name" once among its condition's own members). A text that is not UTF-8 fails with
// Serialization.
std::expected<std::string, runtime::evaluate::EvaluateError> write_answer(
    const EvaluateAllAnswer& answer);

// The evaluation dry run of one compiled asset file's text. Fails with ParseCompiledAsset when the
// text is not a compiled asset.
std::expected<runtime::evaluate::DryRunResult, runtime::evaluate::EvaluateError>
dry_run_from_compiled(std::string_view compiled_text);

}  // namespace vesk::interface::evaluate
