#include "platform/text/lossy_utf8.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/text/unicode.h"

namespace vesk::platform::text {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The length of the sequence that `lead` starts and the range its second byte must lie in, which
// is what rules out overlong forms, surrogates and values above U+10FFFF. Length 0: no lead byte.
struct Lead {
  std::size_t length;
  unsigned char low;
  unsigned char high;
};

Lead lead_of(unsigned char byte) {
  if (byte >= 0xC2 && byte <= 0xDF) return {2, 0x80, 0xBF};
  if (byte == 0xE0) return {3, 0xA0, 0xBF};
  if (byte == 0xED) return {3, 0x80, 0x9F};
  if (byte >= 0xE1 && byte <= 0xEF) return {3, 0x80, 0xBF};
  if (byte == 0xF0) return {4, 0x90, 0xBF};
  if (byte >= 0xF1 && byte <= 0xF3) return {4, 0x80, 0xBF};
  if (byte == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  // ASCII, which most files are nearly throughout, is passed over eight bytes at a time.
  constexpr std::uint64_t high_bits = 0x8080808080808080ULL;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (bytes.size() - pos >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, bytes.data() + pos, 8);
      if ((word & high_bits) == 0) {
        pos += 8;
        continue;
      }
    }
    const DecodedChar decoded = decode_utf8(bytes, pos);
    if (decoded.invalid) return false;
    pos += decoded.length;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (at(pos) < 0x80) {
      text.push_back(bytes[pos++]);
      continue;
    }
    const Lead lead = lead_of(at(pos));
    std::size_t end = pos + 1;
    if (lead.length != 0 && end < bytes.size() && at(end) >= lead.low && at(end) <= lead.high) {
      ++end;
      while (end < pos + lead.length && end < bytes.size() && (at(end) & 0xC0) == 0x80) ++end;
    }
    if (lead.length != 0 && end == pos + lead.length) {
      text.append(bytes.substr(pos, lead.length));
    } else {
      text.append(replacement);
    }
    pos = end;
  }
  return text;
}

}  // namespace vesk::platform::text
