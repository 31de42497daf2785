/*
 * Accepts a stored text as a readiness value if, once trimmed, it is exactly true or false in
 * lower case.
 */
#include "runtime/storage/readiness_value.h"

namespace vesk::runtime::storage {

std::optional<bool> parse_readiness(std::string_view text) {
  constexpr std::string_view white_space = " \t\n\r";
  const auto first = text.find_first_not_of(white_space);
  if (first == std::string_view::npos) return std::nullopt;
  // For " true\n" first is 1 and the last kept index is 4, giving a length of 4.
  text = text.substr(first, text.find_last_not_of(white_space) - first + 1);
  if (text == "true") return true;
  if (text == "false") return false;
  return std::nullopt;
}

}  // namespace vesk::runtime::storage
