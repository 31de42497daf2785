/*
 * Splits the number into integer digits, fraction digits and a capped exponent, then adds the
 * exponent to the decimal place of the first nonzero digit and tests the sign of the sum.
 */
#include "platform/text/double_range.h"

#include <algorithm>
#include <cstddef>

namespace vesk::platform::text {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool below_double_range(std::string_view u) {
  std::size_t i = 0;
  while (i < u.size() && is_digit(u[i])) ++i;
  const std::string_view integer_part = u.substr(0, i);
  std::string_view fraction_part;
  if (i < u.size() && u[i] == '.') {
    const std::size_t fraction_start = ++i;
    while (i < u.size() && is_digit(u[i])) ++i;
    fraction_part = u.substr(fraction_start, i - fraction_start);
  }
  long long exponent = 0;
  if (i < u.size() && (u[i] == 'e' || u[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < u.size() && (u[i] == '+' || u[i] == '-')) negative = u[i++] == '-';
    // Capped far beyond any double's exponent, so that the sums below cannot overflow.
    for (; i < u.size() && is_digit(u[i]); ++i) {
      exponent = std::min(exponent * 10 + (u[i] - '0'), 1LL << 40);
    }
    if (negative) exponent = -exponent;
  }
  if (const auto first = integer_part.find_first_not_of('0'); first != std::string_view::npos) {
    // Digits after the first nonzero one give its power of ten: "1234e-5" has 3 - 5 = -2, so it is
    // below.
    return static_cast<long long>(integer_part.size() - 1 - first) + exponent < 0;
  }
  if (const auto first = fraction_part.find_first_not_of('0'); first != std::string_view::npos) {
    // Leading zeros push the power down: "0.001e2" has first = 2, so -3 + 2 = -1, which is below.
    return -static_cast<long long>(first + 1) + exponent < 0;
  }
  return true;  // all zeros
}

}  // namespace vesk::platform::text
