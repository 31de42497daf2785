#pragma once

#include <string_view>

namespace vesk::platform::text {

// Whether a decimal number without its sign (digits, an optional fraction and exponent) that a
// double cannot hold lies below its range rather than above: the decimal exponent of its first
// significant digit is negative. The exponent alone cannot tell: "0.000...1" has none, and
// "1000...0e-1" has a negative one yet is huge. Readers settle such a number as 0 or infinity by
// it, the same on every host (strtod would follow the process's locale).
bool below_double_range(std::string_view unsigned_decimal);

}  // namespace vesk::platform::text
