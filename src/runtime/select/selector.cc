/*
 * Takes a selector text apart into depth markers and pattern, without looking at any graph.
 * parse_selector cuts at the first and then the last "+", and parse_depth_marker decides whether
 * the text beside each is a depth; if not, that "+" stays in the pattern.
 */
#include "runtime/select/selector.h"

#include <limits>
#include <utility>

namespace vesk::runtime::select {

std::uint64_t SelectorDepth::limit() const {
  if (const auto* limited = std::get_if<Limited>(&variant)) return limited->count;
  return std::numeric_limits<std::uint64_t>::max();
}

std::optional<SelectorDepth> parse_depth_marker(std::string_view text) {
  if (text.empty()) return SelectorDepth::unbounded();
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t count = 0;
  bool overflow = false;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so count never wraps: after 1844674407370955161 a digit 5 still
    // fits and a 6 does not. The loop runs on after an overflow because a later non-digit must
    // still make the text no depth at all.
    if (count > (max - digit) / 10) overflow = true;
    if (!overflow) count = count * 10 + digit;
  }
  // Out of range reads as 0, so such a marker adds nothing.
  return SelectorDepth::limited(overflow ? 0 : count);
}

std::expected<ParsedSelector, SelectError> parse_selector(std::string_view text) {
  ParsedSelector parsed;
  std::string_view rest = text;
  if (const auto first = text.find('+'); first != std::string_view::npos) {
    if (auto depth = parse_depth_marker(text.substr(0, first))) {
      parsed.ancestors = *depth;
      rest = text.substr(first + 1);
    }
  }
  const auto empty_pattern = [] {
    return std::unexpected(SelectError{SelectError::InvalidSelector{SelectError::empty_pattern}});
  };
  if (const auto last = rest.rfind('+'); last != std::string_view::npos) {
    if (auto depth = parse_depth_marker(rest.substr(last + 1))) {
      // For "++" the first "+" is already gone and rest is "+", so nothing stands before the
      // marker.
      if (last == 0) return empty_pattern();
      parsed.descendants = *depth;
      rest = rest.substr(0, last);
    }
  } else if (rest.empty()) {
    return empty_pattern();
  }
  parsed.pattern = std::string(rest);
  return parsed;
}

std::optional<std::string> extract_model_name(std::string_view text) {
  auto parsed = parse_selector(text);
  if (!parsed || parsed->pattern.find(':') != std::string::npos) return std::nullopt;
  return std::move(parsed->pattern);
}

}  // namespace vesk::runtime::select
