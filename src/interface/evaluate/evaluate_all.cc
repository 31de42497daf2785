#include "interface/evaluate/evaluate_all.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "interface/evaluate/evaluate_assets.h"
#include "platform/json/json_value.h"
#include "platform/json/json_writer.h"
#include "runtime/compile/compiled_asset.h"
#include "runtime/compile/load_compiled.h"
#include "runtime/config/load_config.h"
#include "runtime/duration/duration.h"
#include "runtime/evaluate/dry_run.h"

namespace vesk::interface::evaluate {
namespace {

using runtime::evaluate::EvaluateError;

EvaluateError serialization(std::string text) {
  return EvaluateError{EvaluateError::Serialization{std::move(text)}};
}

// A span as a duration whose text is the standard formatting of that span.
runtime::duration::Duration duration_of(std::chrono::nanoseconds span) {
  const auto total = static_cast<std::uint64_t>(std::max(span.count(), std::int64_t{0}));
  const std::uint64_t secs = total / 1'000'000'000;
  const auto nanos = static_cast<std::uint32_t>(total % 1'000'000'000);
  if (nanos != 0) {
    auto exact = runtime::duration::Duration::parse(runtime::duration::format_span(secs, nanos));
    if (exact) return std::move(*exact);
  }
  return runtime::duration::Duration::from_secs(secs);
}

std::expected<std::string, EvaluateError> write_array(const std::vector<nlohmann::json>& items) {
  auto text = platform::json::write_compact(nlohmann::json(items));
  if (!text) return std::unexpected(serialization(text.error().to_string()));
  return std::move(*text);
}

std::expected<std::string, EvaluateError> dry_run_all(
    const std::vector<runtime::compile::CompiledAssetFile>& files) {
  std::vector<nlohmann::json> items;
  items.reserve(files.size());
  for (const runtime::compile::CompiledAssetFile& file : files) {
    auto text = dry_run_from_compiled(file.text);
    if (!text) return std::unexpected(std::move(text.error()));
    auto value = platform::json::parse_value(*text);
    if (!value) return std::unexpected(serialization(value.error().to_string()));
    items.push_back(std::move(*value));
  }
  return write_array(items);
}

}  // namespace

std::expected<std::string, EvaluateError> dry_run_from_compiled(std::string_view compiled_text) {
  auto asset = runtime::compile::parse_compiled_asset(compiled_text);
  if (!asset) {
    return std::unexpected(
        EvaluateError{EvaluateError::ParseCompiledAsset{asset.error().to_string()}});
  }
  const runtime::evaluate::DryRunResult dry_run =
      runtime::evaluate::dry_run_asset(asset->name(), asset->spec.on_drift);
  auto text = runtime::evaluate::write_compact(dry_run);
  if (!text) return std::unexpected(serialization(text.error().to_string()));
  return std::move(*text);
}

std::expected<std::string, EvaluateError> evaluate_all(platform::task::Runtime& runtime,
                                                       const std::filesystem::path& cache_dir,
                                                       const std::filesystem::path& target_dir,
                                                       std::span<const std::string> selectors,
                                                       std::span<const std::string> excludes,
                                                       bool dry_run) {
  auto files = runtime::compile::load_compiled_assets(target_dir, selectors, excludes);
  if (!files) {
    return std::unexpected(EvaluateError{EvaluateError::Compile{files.error().to_string()}});
  }
  if (dry_run) return dry_run_all(*files);

  const std::chrono::nanoseconds default_timeout = runtime::config::resolve_default_timeout();
  std::vector<std::expected<PreparedAsset, EvaluateError>> selection;
  selection.reserve(files->size());
  for (const runtime::compile::CompiledAssetFile& file : *files) {
    selection.push_back(prepare_asset(file, default_timeout));
  }
  auto pairs =
      evaluate_assets(runtime, std::move(selection), cache_dir, duration_of(default_timeout));
  if (!pairs) return std::unexpected(std::move(pairs.error()));
  std::vector<nlohmann::json> items;
  items.reserve(pairs->size());
  for (auto& [name, value] : *pairs) items.push_back(std::move(value));
  return write_array(items);
}

}  // namespace vesk::interface::evaluate
