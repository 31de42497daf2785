#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

namespace vesk::runtime::duration {

// Why a duration text was refused. Positions are byte offsets into the text, counted from 0.
// The rendered messages are shown to users as they stand, without a prefix.
struct DurationError {
  struct Empty {};  // "value was empty"
  struct NumberExpected {
    std::size_t position;  // "expected number at {}"
  };
  struct InvalidCharacter {
    std::size_t position;  // "invalid character at {}"
  };
  struct UnitNeeded {
    std::uint64_t number;  // whole part of the number that has no unit
  };
  struct UnknownUnit {
    std::string unit;  // the unit word as written
  };
  // A number or total beyond 64-bit seconds, or a fraction finer than its unit allows.
  struct Overflow {};

  std::variant<Empty, NumberExpected, InvalidCharacter, UnitNeeded, UnknownUnit, Overflow> variant;

  std::string to_string() const;
};

}  // namespace vesk::runtime::duration
