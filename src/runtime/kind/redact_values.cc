#include "runtime/kind/redact_values.h"

#include <string>
#include <variant>

namespace vesk::runtime::kind {
namespace {

// The kind of a value the reader describes, without its text: "string \"...\"" is "string",
// "integer `5`" is "integer", "floating point `1.5`" is "floating point".
void drop_value_text(std::string& found) {
  const std::size_t quote = found.find_first_of("\"`");
  if (quote != std::string::npos && quote > 0) found.resize(quote - 1);
}

}  // namespace

platform::yaml::Error redact_values(platform::yaml::Error error) {
  if (auto* type = std::get_if<platform::yaml::Error::InvalidType>(&error.variant)) {
    drop_value_text(type->found);
  } else if (auto* value = std::get_if<platform::yaml::Error::InvalidValue>(&error.variant)) {
    drop_value_text(value->found);
  }
  return error;
}

}  // namespace vesk::runtime::kind
