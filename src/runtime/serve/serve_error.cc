/*
 * Turns a ServeError into text by visiting its variant with one overload per alternative, each
 * putting a fixed prefix before the payload's text. An alternative added to the variant does not
 * compile until it gets an overload here.
 */
#include "runtime/serve/serve_error.h"

#include <fmt/format.h>

#include <variant>

namespace vesk::runtime::serve {
namespace {

struct Render {
  std::string operator()(const ServeError::Compile& e) const {
    return fmt::format("compile error: {}", e.error.to_string());
  }
  std::string operator()(const ServeError::Evaluate& e) const {
    return fmt::format("evaluate error: {}", e.error.to_string());
  }
  std::string operator()(const ServeError::Io& e) const {
    return fmt::format("io error: {}", e.message);
  }
  std::string operator()(const ServeError::Sync& e) const {
    return fmt::format("sync error: {}", e.error.to_string());
  }
  std::string operator()(const ServeError::Parse& e) const {
    return fmt::format("parse error: {}", e.message);
  }
  std::string operator()(const ServeError::Storage& e) const {
    // Only the prefix changes: the variant still holds Storage, so code that tests the alternative
    // sees a storage error.
    if (std::holds_alternative<storage::StorageError::UnknownBackendType>(e.error.variant)) {
      return fmt::format("parse error: {}", e.error.to_string());
    }
    return fmt::format("storage error: {}", e.error.to_string());
  }
};

}  // namespace

std::string ServeError::to_string() const { return std::visit(Render{}, variant); }

}  // namespace vesk::runtime::serve
