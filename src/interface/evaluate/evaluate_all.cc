/*
 * Evaluates the selected assets of a compiled target, or only dry-runs them, and writes either
 * answer as a JSON array. `evaluate_all` settles the cache directory, loads the compiled files and
 * then splits: a dry run parses each file's text and returns, while a real run prepares every
 * asset and hands the batch to `evaluate_assets` with a store backed by the cache directory.
 * Errors from the lower layers become `EvaluateError` alternatives carrying their text, and
 * `write_answer` accepts the result of both paths.
 */
#include "interface/evaluate/evaluate_all.h"

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "platform/json/json_writer.h"
#include "runtime/compile/compiled_asset.h"
#include "runtime/compile/load_compiled.h"
#include "runtime/config/project_file_once.h"
#include "runtime/config/state_layout.h"
#include "runtime/duration/duration.h"
#include "runtime/evaluate/evaluate_selection.h"
#include "runtime/storage/local/local_cache.h"

namespace vesk::interface::evaluate {
namespace {

using runtime::evaluate::AssetEvalResult;
using runtime::evaluate::DryRunResult;
using runtime::evaluate::EvaluateError;
using runtime::evaluate::PreparedAsset;

// The evaluation cache's files in `dir`, as the scheduler stores results.
class CacheDirStore final : public runtime::evaluate::ResultStore {
 public:
  explicit CacheDirStore(std::filesystem::path dir) : dir_(std::move(dir)) {}

  std::expected<void, EvaluateError> write(const AssetEvalResult& result,
                                           platform::os::Flush flush) const override {
    // A `LocalCache` is built for each call because the flush mode is chosen per write; the store
    // itself keeps nothing but the directory.
    auto written = runtime::storage::local::LocalCache(dir_, flush).write(result);
    if (!written) return cache_failed(written.error().to_string());
    return {};
  }

  std::expected<void, EvaluateError> flush() const override {
    auto flushed = runtime::storage::local::LocalCache(dir_).flush();
    if (!flushed) return cache_failed(flushed.error().to_string());
    return {};
  }

 private:
  static std::unexpected<EvaluateError> cache_failed(std::string text) {
    return std::unexpected(EvaluateError{EvaluateError::CacheFailed{std::move(text)}});
  }

  std::filesystem::path dir_;
};

// Results keep the order of `files`. The first file that fails ends the loop, and the results
// gathered so far are discarded with it.
std::expected<std::vector<DryRunResult>, EvaluateError> dry_run_all(
    const std::vector<runtime::compile::CompiledAssetFile>& files) {
  std::vector<DryRunResult> results;
  results.reserve(files.size());
  for (const runtime::compile::CompiledAssetFile& file : files) {
    auto result = dry_run_from_compiled(file.text);
    if (!result) return std::unexpected(std::move(result.error()));
    results.push_back(std::move(*result));
  }
  return results;
}

}  // namespace

// Works from the text alone and touches neither the cache nor the project file. A parse failure is
// reported as `ParseCompiledAsset`, which keeps the parser's message but not its error type.
std::expected<DryRunResult, EvaluateError> dry_run_from_compiled(std::string_view compiled_text) {
  auto asset = runtime::compile::parse_compiled_asset(compiled_text);
  if (!asset) {
    return std::unexpected(
        EvaluateError{EvaluateError::ParseCompiledAsset{asset.error().to_string()}});
  }
  return runtime::evaluate::dry_run_asset(asset->name(), asset->spec.on_drift);
}

std::expected<EvaluateAllAnswer, EvaluateError> evaluate_all(platform::task::Runtime& runtime,
                                                             const EvaluateAllRequest& request) {
  // One instance serves both the cache directory and the default timeout below, so the two
  // questions go to the same object.
  runtime::config::ProjectFileOnce project_file;
  // The state directory is settled before anything else, as the cache's place.
  std::optional<std::filesystem::path> cache_dir = request.cache_dir;
  // A directory given in the request takes precedence, and `vesk_dir()` is then not asked at all.
  if (!cache_dir) cache_dir = project_file.vesk_dir() / runtime::config::evaluation_cache_dir;

  auto files = runtime::compile::load_compiled_assets(request.target_dir, request.selectors,
                                                      request.excludes);
  if (!files) {
    return std::unexpected(EvaluateError{EvaluateError::Compile{files.error().to_string()}});
  }
  // Leaving here means a dry run never asks for the default timeout and never creates a store, so
  // this function hands it nothing to write results with.
  if (request.dry_run) {
    auto dry_runs = dry_run_all(*files);
    if (!dry_runs) return std::unexpected(std::move(dry_runs.error()));
    return EvaluateAllAnswer(std::move(*dry_runs));
  }

  const runtime::duration::Duration default_timeout = project_file.default_timeout();
  // Elements are `expected` values, so an asset that cannot be prepared stays in the selection as
  // its error instead of ending the call here. The dry run differs: there one bad file fails the
  // whole request.
  std::vector<std::expected<PreparedAsset, EvaluateError>> selection;
  selection.reserve(files->size());
  for (const runtime::compile::CompiledAssetFile& file : *files) {
    selection.push_back(runtime::evaluate::prepare_asset(file, default_timeout.as_nanoseconds()));
  }
  auto pairs = runtime::evaluate::evaluate_assets(runtime, std::move(selection),
                                                  std::make_shared<const CacheDirStore>(*cache_dir),
                                                  default_timeout);
  // This error concerns the batch as a whole and replaces the entire answer; no partial results
  // are returned.
  if (!pairs) return std::unexpected(std::move(pairs.error()));
  std::vector<AssetEvalResult> results;
  results.reserve(pairs->size());
  // The name of each pair is dropped and the order of the pairs is kept. The results are moved
  // out, so `pairs` must not be read afterwards.
  for (auto& [name, result] : *pairs) results.push_back(std::move(result));
  return EvaluateAllAnswer(std::move(results));
}

std::expected<std::string, EvaluateError> write_answer(const EvaluateAllAnswer& answer) {
  nlohmann::json array = nlohmann::json::array();
  // The held alternative picks the element type, and the output is an array in both cases: three
  // results give three elements, and an empty selection gives an empty array.
  if (const auto* results = std::get_if<std::vector<AssetEvalResult>>(&answer)) {
    for (const AssetEvalResult& result : *results) {
      array.push_back(runtime::evaluate::to_json_value(result));
    }
  } else {
    for (const DryRunResult& result : std::get<std::vector<DryRunResult>>(answer)) {
      array.push_back(runtime::evaluate::to_json_value(result));
    }
  }
  auto text = platform::json::write_compact(array);
  if (!text) {
    return std::unexpected(EvaluateError{EvaluateError::Serialization{text.error().to_string()}});
  }
  return std::move(*text);
}

}  // namespace vesk::interface::evaluate
