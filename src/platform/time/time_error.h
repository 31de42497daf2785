#pragma once

#include <string>
#include <variant>

namespace vesk::platform::time {

// Why a timestamp text was refused.
struct TimeError {
  struct TooShort {};    // "premature end of input"
  struct Invalid {};     // "input contains invalid characters"
  struct TooLong {};     // "trailing input"
  struct OutOfRange {};  // "input is out of range": a field or date that does not exist

  std::variant<TooShort, Invalid, TooLong, OutOfRange> variant;

  std::string to_string() const;
};

}  // namespace vesk::platform::time
