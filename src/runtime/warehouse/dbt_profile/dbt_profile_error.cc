/*
 * Renders a profiles file error as text by visiting its variant; connect_dbt_profile passes that
 * text on as the detail of an AuthFailed error.
 */
#include "runtime/warehouse/dbt_profile/dbt_profile_error.h"

#include <fmt/format.h>

#include "platform/text/lossy_utf8.h"

namespace vesk::runtime::warehouse::dbt_profile {
namespace {

struct Render {
  // A POSIX path may hold arbitrary bytes, so it is decoded before it joins text that is otherwise
  // UTF-8.
  std::string operator()(const DbtProfileError::NotFound& e) const {
    return fmt::format("profiles.yml not found at {}",
                       platform::text::decode_utf8_lossy(e.path.native()));
  }
  std::string operator()(const DbtProfileError::Read& e) const {
    return fmt::format("failed to read profiles.yml: {}", e.detail);
  }
  std::string operator()(const DbtProfileError::Parse& e) const {
    return fmt::format("failed to parse profiles.yml: {}", e.error.to_string());
  }
  std::string operator()(const DbtProfileError::ProfileNotFound& e) const {
    return fmt::format("profile '{}' not found in profiles.yml", e.profile);
  }
  // The struct holds the profile first, the text names the target first: profile "shop" and target
  // "prod" give "target 'prod' not found in profile 'shop'".
  std::string operator()(const DbtProfileError::TargetNotFound& e) const {
    return fmt::format("target '{}' not found in profile '{}'", e.target, e.profile);
  }
};

}  // namespace

std::string DbtProfileError::to_string() const { return std::visit(Render{}, variant); }

}  // namespace vesk::runtime::warehouse::dbt_profile
