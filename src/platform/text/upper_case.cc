/*
 * Upper-cases UTF-8 text in one pass, appending to a new string. ASCII bytes are mapped directly;
 * other characters are decoded, looked up among the special casings first, and only when absent
 * there mapped through the runs.
 */
#include "platform/text/upper_case.h"

#include <algorithm>
#include <cstddef>

#include "platform/text/case_table.h"
#include "platform/text/unicode.h"

namespace vesk::platform::text {
namespace {

using detail::SpecialCasing;

// The special casing of `c`, or nullptr when its upper-case form is one character.
const SpecialCasing* special_of(char32_t c) {
  const SpecialCasing* begin = detail::upper_case_special;
  const SpecialCasing* end = begin + detail::upper_case_special_count;
  // The search relies on the table being sorted by `code_point`. It stops at the first entry not
  // below `c`, which may be another character or the end, hence both tests below.
  const SpecialCasing* it = std::lower_bound(
      begin, end, c, [](const SpecialCasing& s, char32_t value) { return s.code_point < value; });
  return it != end && it->code_point == c ? it : nullptr;
}

}  // namespace

std::string to_upper(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const unsigned char byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      out += (byte >= 'a' && byte <= 'z') ? static_cast<char>(byte - ('a' - 'A')) : text[pos];
      ++pos;
      continue;
    }
    const DecodedChar decoded = decode_utf8(text, pos);
    if (decoded.invalid) {
      out.append(text.substr(pos, decoded.length));
    } else if (const SpecialCasing* special = special_of(decoded.code_point)) {
      for (const char32_t c : special->upper) {
        // Zero slots are skipped, so an expansion shorter than the array adds no NUL bytes.
        if (c != 0) append_utf8(out, c);
      }
    } else {
      append_utf8(out, detail::map_by_runs(detail::upper_case_runs, detail::upper_case_run_count,
                                           decoded.code_point));
    }
    pos += decoded.length;
  }
  return out;
}

}  // namespace vesk::platform::text
