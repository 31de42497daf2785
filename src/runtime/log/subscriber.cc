#include "runtime/log/subscriber.h"

#include <cstdlib>
#include <string>

#include "platform/log/logger.h"

namespace vesk::runtime::log::subscriber {
namespace {

namespace plog = platform::log;

bool colour_wanted() {
  const char* no_colour = std::getenv("NO_COLOR");
  return no_colour == nullptr || *no_colour == '\0';
}

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto byte = static_cast<unsigned char>(text[i + k]);
      const unsigned char min = k == 1 ? low : 0x80;
      const unsigned char max = k == 1 ? high : 0xBF;
      if (byte < min || byte > max) return false;
    }
    i += length;
  }
  return true;
}

plog::Filter filter_from_env() {
  const char* value = std::getenv("VESK_LOG_LEVEL");
  if (value == nullptr || !is_utf8(value)) return plog::Filter();
  auto filter = plog::parse_filter(value);
  if (!filter) return plog::Filter();
  return std::move(*filter);
}

}  // namespace

std::once_flag INIT;

void init_with_filter(plog::Filter filter) { plog::install(std::move(filter), colour_wanted()); }

void init_from_directives(std::string_view directives) {
  std::call_once(INIT, [directives] {
    auto parsed = plog::parse_filter_lenient(directives);
    for (const plog::FilterError& skipped : parsed.skipped) {
      plog::write_stderr_line("ignoring " + skipped.to_string());
    }
    init_with_filter(std::move(parsed.filter));
  });
}

void init_from_env() {
  std::call_once(INIT, [] { init_with_filter(filter_from_env()); });
}

}  // namespace vesk::runtime::log::subscriber
