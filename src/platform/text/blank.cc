/*
 * Looks for the first byte outside the white-space set; finding none, as in empty text, means
 * blank.
 */
#include "platform/text/blank.h"

namespace vesk::platform::text {

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

}  // namespace vesk::platform::text
