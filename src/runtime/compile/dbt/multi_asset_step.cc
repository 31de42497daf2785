/*
 * Scans a step's arguments as separate words and returns the first reason that applies, without
 * running anything.
 */
#include "runtime/compile/dbt/multi_asset_step.h"

#include <fmt/format.h>

#include <algorithm>

namespace vesk::runtime::compile::dbt {

std::optional<std::string> detect_multi_asset_step(std::span<const std::string> args) {
  const auto has = [&](std::string_view word) {
    return std::find(args.begin(), args.end(), word) != args.end();
  };
  // Tested before the selectors, so the arguments dbt, build, tag:daily are reported as a build
  // and not by their tag.
  if (has("dbt") && has("build")) {
    return "uses `dbt build` which updates multiple models in a single execution";
  }
  for (const std::string& arg : args) {
    if (arg.starts_with("tag:")) {
      return fmt::format(
          "uses tag-based selector '{}' which may update multiple models in a single execution",
          arg);
    }
  }
  return std::nullopt;
}

}  // namespace vesk::runtime::compile::dbt
