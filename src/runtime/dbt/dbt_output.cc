/*
 * Decodes captured output and trims white space at both ends in one forward pass.
 */
#include "runtime/dbt/dbt_output.h"

#include <cstddef>

#include "platform/text/lossy_utf8.h"
#include "platform/text/unicode.h"

namespace vesk::runtime::dbt {

std::string output_text(std::string_view bytes) {
  const std::string text = platform::text::decode_utf8_lossy(bytes);
  const std::string_view view = text;
  std::size_t begin = 0;
  std::size_t end = 0;  // just past the last character that is not white space
  for (std::size_t pos = 0; pos < view.size();) {
    const platform::text::DecodedChar c = platform::text::decode_utf8(view, pos);
    const bool space = !c.invalid && platform::text::is_white_space(c.code_point);
    if (!space) {
      // An end of 0 means that no visible character has been met yet. For "  ok \n" begin stays 2
      // and end stops at 4, giving "ok".
      if (end == 0) begin = pos;
      end = pos + c.length;
    }
    pos += c.length;
  }
  return end == 0 ? std::string() : std::string(view.substr(begin, end - begin));
}

}  // namespace vesk::runtime::dbt
