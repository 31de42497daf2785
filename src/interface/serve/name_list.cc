/*
 * Turns a list of names into JSON text by building a JSON array for the shared compact writer.
 */
#include "interface/serve/name_list.h"

#include <nlohmann/json.hpp>

#include "platform/json/json_writer.h"

namespace vesk::interface::serve {

std::expected<std::string, platform::json::Error> write_names(
    const std::vector<std::string>& names) {
  return platform::json::write_compact(nlohmann::json(names));
}

}  // namespace vesk::interface::serve
