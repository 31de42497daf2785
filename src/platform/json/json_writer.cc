#include "platform/json/json_writer.h"

namespace vesk::platform::json {
namespace {

template <class Json>
std::expected<std::string, Error> dump(const Json& value, int indent) {
  try {
    return value.dump(indent);
  } catch (const nlohmann::json::type_error&) {
    // The only failure of dump: a string that is not UTF-8. Its bytes stay out of the message.
    return std::unexpected(Error{Error::Write{"text is not valid UTF-8"}});
  }
}

}  // namespace

std::expected<std::string, Error> write_compact(const nlohmann::json& value) {
  return dump(value, -1);
}
std::expected<std::string, Error> write_compact(const nlohmann::ordered_json& value) {
  return dump(value, -1);
}
std::expected<std::string, Error> write_pretty(const nlohmann::json& value) {
  return dump(value, 2);
}
std::expected<std::string, Error> write_pretty(const nlohmann::ordered_json& value) {
  return dump(value, 2);
}

}  // namespace vesk::platform::json
