#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "runtime/select/select_error.h"

namespace vesk::runtime::select {

// How far a "+" marker reaches: without limit (no digits), or at most `count` edges.
struct SelectorDepth {
  struct Unbounded {
    bool operator==(const Unbounded&) const = default;
  };
  struct Limited {
    std::uint64_t count;
    bool operator==(const Limited&) const = default;
  };
  std::variant<Unbounded, Limited> variant;

  static SelectorDepth unbounded() { return {Unbounded{}}; }
  static SelectorDepth limited(std::uint64_t count) { return {Limited{count}}; }
  // The most edges a walk may follow: the count, or the largest 64-bit number when unbounded.
  std::uint64_t limit() const;
  bool operator==(const SelectorDepth&) const = default;
};

// One selector text taken apart: [depth "+"] pattern ["+" depth].
struct ParsedSelector {
  std::optional<SelectorDepth> ancestors;    // absent without a leading marker
  std::optional<SelectorDepth> descendants;  // absent without a trailing marker
  std::string pattern;                       // never empty; commas and inner "+" kept

  bool operator==(const ParsedSelector&) const = default;
};

// The text on one side of a "+": empty is unbounded, ASCII digits only a limit (leading zeros
// allowed; a number beyond the 64-bit range is a limit of 0), anything else is not a depth.
std::optional<SelectorDepth> parse_depth_marker(std::string_view text);

// Splits off the markers: the text before the first "+" is the ancestor depth when it reads as
// one, the text after the last "+" of the rest the descendant depth. A marker with nothing
// between it and the other end ("+", "3+", "++") fails with "selector pattern must not be
// empty"; "a+b" is the single pattern "a+b". Fails only with SelectError::InvalidSelector.
std::expected<ParsedSelector, SelectError> parse_selector(std::string_view text);

// The model named by one selection argument of a dbt command: the pattern without its markers,
// or nothing when the text does not parse or its pattern holds ":" (a method such as tag:x).
std::optional<std::string> extract_model_name(std::string_view text);

}  // namespace vesk::runtime::select
