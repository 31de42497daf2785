/*
 * Turns a GoogleAuthError into text by visiting its variant with one overload per alternative, so
 * an alternative added without an overload fails to compile.
 */
#include "runtime/google_auth/google_auth_error.h"

#include <fmt/format.h>

namespace vesk::runtime::google_auth {
namespace {

struct Render {
  std::string operator()(const GoogleAuthError::AuthFailed& e) const {
    return fmt::format("authentication failed: {}", e.detail);
  }
  std::string operator()(const GoogleAuthError::Http& e) const {
    return fmt::format("http error: {}", e.detail);
  }
};

}  // namespace

std::string GoogleAuthError::to_string() const { return std::visit(Render{}, variant); }

}  // namespace vesk::runtime::google_auth
