#include "runtime/kind/connection/require_str.h"

#include "platform/yaml/document.h"

namespace vesk::runtime::kind::connection {

std::expected<std::string, ConnectionError> require_str(const dbt::OutputFields& fields,
                                                        const std::string& key) {
  const auto found = fields.find(key);
  // The reader has already resolved any tag into the scalar's type.
  if (found == fields.end() || !found->second.is_scalar() ||
      found->second.type() != platform::yaml::ScalarType::string) {
    return std::unexpected(ConnectionError{ConnectionError::MissingField{key}});
  }
  return std::string(found->second.text());
}

}  // namespace vesk::runtime::kind::connection
