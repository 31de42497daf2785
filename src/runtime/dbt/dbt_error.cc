/*
 * Turns a DbtError into its text by visiting the variant with Render, which needs an overload for
 * each alternative to compile.
 */
#include "runtime/dbt/dbt_error.h"

#include <fmt/format.h>

namespace vesk::runtime::dbt {
namespace {

struct Render {
  std::string operator()(const DbtError::Io& e) const {
    // The error code is not printed; the text already names the failure.
    return fmt::format("failed to read assets directory: {}", e.text);
  }
  std::string operator()(const DbtError::OriginExpansion& e) const {
    return fmt::format("origin expansion failed: {}", e.message);
  }
  std::string operator()(const DbtError::ManifestParse& e) const {
    return fmt::format("manifest.json parse error: {}", e.message);
  }
};

}  // namespace

std::string DbtError::to_string() const { return std::visit(Render{}, variant); }

}  // namespace vesk::runtime::dbt
