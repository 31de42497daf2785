#include "platform/text/utf8_lossy.h"

#include <cstddef>
#include <cstdint>

namespace vesk::platform::text {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// How many bytes of a well-formed sequence start at `pos`, or, for an ill-formed one, how many
// bytes its maximal subpart takes (then `valid` is false). Ranges as in the Unicode standard's
// table of well-formed byte sequences.
std::size_t scan(std::string_view bytes, std::size_t pos, bool& valid) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t lead = byte(pos);
  valid = true;
  if (lead < 0x80) return 1;
  std::size_t length;
  std::uint8_t second_low = 0x80;
  std::uint8_t second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    valid = false;
    return 1;
  }
  std::size_t taken = 1;
  while (taken < length) {
    if (pos + taken >= bytes.size()) break;
    const std::uint8_t next = byte(pos + taken);
    const std::uint8_t low = taken == 1 ? second_low : 0x80;
    const std::uint8_t high = taken == 1 ? second_high : 0xBF;
    if (next < low || next > high) break;
    ++taken;
  }
  valid = taken == length;
  return taken;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string text;
  text.reserve(bytes.size() + 16);
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    bool valid;
    const std::size_t length = scan(bytes, pos, valid);
    if (valid) {
      text.append(bytes.substr(pos, length));
    } else {
      text.append(replacement);
    }
    pos += length;
  }
  return text;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // ASCII runs are the common case: skip them a byte at a time without the table.
    if (static_cast<std::uint8_t>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    bool valid;
    pos += scan(bytes, pos, valid);
    if (!valid) return false;
  }
  return true;
}

}  // namespace vesk::platform::text
