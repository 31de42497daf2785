/*
 * Renders the errors of building a child's environment as text, by visiting the variant with one
 * Render overload per alternative.
 */
#include "runtime/subprocess/subprocess_env_error.h"

#include <fmt/format.h>

namespace vesk::runtime::subprocess {
namespace {

struct Render {
  std::string operator()(const SubprocessEnvError::UndefinedVariable& e) const {
    // fmt prints doubled braces as single ones, so "${{...}}" comes out as "${...}" and only '{}'
    // takes the name.
    return fmt::format("undefined environment variable '{}' referenced in ${{...}} template",
                       e.name);
  }
  std::string operator()(const SubprocessEnvError::InvalidTemplate& e) const {
    // The detail is a phrase of its own, giving for example "invalid ${...} template: unclosed
    // '${' template".
    return fmt::format("invalid ${{...}} template: {}", e.detail);
  }
  std::string operator()(const SubprocessEnvError::InvalidName& e) const {
    return fmt::format("invalid environment variable name '{}': must match [A-Za-z_][A-Za-z0-9_]*",
                       e.name);
  }
  std::string operator()(const SubprocessEnvError::NulInValue& e) const {
    return fmt::format("nul byte found in environment variable '{}'", e.name);
  }
};

}  // namespace

std::string SubprocessEnvError::to_string() const { return std::visit(Render{}, variant); }

}  // namespace vesk::runtime::subprocess
