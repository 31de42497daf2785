#pragma once

#include <optional>
#include <span>
#include <string>

namespace vesk::runtime::compile::dbt {

// Why one sync step's arguments may update several models at once, or nothing:
// - an argument exactly "dbt" together with an argument exactly "build", anywhere in the list:
//   "uses `dbt build` which updates multiple models in a single execution";
// - else the first argument starting with "tag:": "uses tag-based selector '{}' which may update
//   multiple models in a single execution", naming that whole argument.
std::optional<std::string> detect_multi_asset_step(std::span<const std::string> args);

}  // namespace vesk::runtime::compile::dbt
