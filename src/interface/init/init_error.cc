/*
 * Turns initialisation failures into message text by visiting the variant with one overload per
 * alternative, so an alternative added without its own overload does not compile.
 */
#include "interface/init/init_error.h"

#include <fmt/format.h>

#include "platform/os/os_error.h"

namespace vesk::interface::init {
namespace {

struct Render {
  std::string operator()(const InitError::Io& e) const {
    return fmt::format("I/O error: {}", e.message);
  }
  std::string operator()(const InitError::Log& e) const {
    return fmt::format("log error: {}", e.error.to_string());
  }
  std::string operator()(const InitError::DbtProjectNotFound& e) const {
    return fmt::format("dbt_project.yml not found in {}", e.project_dir);
  }
  std::string operator()(const InitError::DbtProjectParse& e) const {
    return fmt::format("failed to parse dbt_project.yml: {}", e.message);
  }
};

}  // namespace

// The system's text is fetched here and the code dropped, so callers can show an Io error but can
// no longer compare its error number.
InitError InitError::os(const std::error_code& error) {
  return InitError{Io{platform::os::os_error_text(error)}};
}

std::string InitError::to_string() const { return std::visit(Render{}, variant); }

}  // namespace vesk::interface::init
