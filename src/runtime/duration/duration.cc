/*
 * Turns duration texts into seconds and nanoseconds, and spans back into text. Duration::parse
 * hands the text to Parser, which sums one item after another as 128-bit nanoseconds and leaves
 * the split into seconds and remainder to the end. In the other direction from_secs and from_nanos
 * take their text from format_span. Its divisors repeat the lengths in the unit table, so the two
 * must change together, or formatted text would parse to a different span.
 */
#include "runtime/duration/duration.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>

#include "platform/text/unicode.h"

namespace vesk::runtime::duration {
namespace {

using u128 = unsigned __int128;

constexpr std::uint64_t nanos_per_second = 1'000'000'000;
// The longest span: the largest 64-bit count of seconds plus the last nanosecond below it.
constexpr u128 max_total_nanos =
    u128{std::numeric_limits<std::uint64_t>::max()} * nanos_per_second + (nanos_per_second - 1);

struct Unit {
  std::string_view word;
  std::uint64_t nanos;  // length of one unit
};

constexpr std::uint64_t nanosecond = 1;
constexpr std::uint64_t microsecond = 1'000;
constexpr std::uint64_t millisecond = 1'000'000;
constexpr std::uint64_t second = nanos_per_second;
constexpr std::uint64_t minute = 60 * second;
constexpr std::uint64_t hour = 3'600 * second;
constexpr std::uint64_t day = 86'400 * second;
constexpr std::uint64_t week = 604'800 * second;
constexpr std::uint64_t month = 2'630'016 * second;  // 30.44 days
constexpr std::uint64_t year = 31'557'600 * second;  // 365.25 days

// Words match whole and by case, so the order of entries is free, but "m" is a minute and "M" a
// month.
constexpr std::array units = {
    Unit{"ns", nanosecond},  Unit{"nsec", nanosecond},  Unit{"nanos", nanosecond},
    Unit{"us", microsecond}, Unit{"µs", microsecond},   Unit{"usec", microsecond},
    Unit{"ms", millisecond}, Unit{"msec", millisecond}, Unit{"millis", millisecond},
    Unit{"s", second},       Unit{"sec", second},       Unit{"secs", second},
    Unit{"second", second},  Unit{"seconds", second},   Unit{"m", minute},
    Unit{"min", minute},     Unit{"mins", minute},      Unit{"minute", minute},
    Unit{"minutes", minute}, Unit{"h", hour},           Unit{"hr", hour},
    Unit{"hrs", hour},       Unit{"hour", hour},        Unit{"hours", hour},
    Unit{"d", day},          Unit{"day", day},          Unit{"days", day},
    Unit{"w", week},         Unit{"wk", week},          Unit{"wks", week},
    Unit{"week", week},      Unit{"weeks", week},       Unit{"M", month},
    Unit{"month", month},    Unit{"months", month},     Unit{"y", year},
    Unit{"yr", year},        Unit{"yrs", year},         Unit{"year", year},
    Unit{"years", year},
};

std::optional<std::uint64_t> unit_length(std::string_view word) {
  for (const Unit& unit : units) {
    if (unit.word == word) return unit.nanos;
  }
  return std::nullopt;
}

// U+00B5 only; the Greek letter mu, U+03BC, is another code point and is refused as an invalid
// character.
constexpr char32_t micro_sign = 0xB5;

bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
// Decides only where a unit word may start and go on; whether the word exists is left to
// unit_length.
bool is_unit_char(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == micro_sign;
}

// The nanoseconds that the fraction digits (after the point) of one item add, or nullopt when
// they are refused: nanoseconds take no fraction at all, shorter units up to minutes must come
// out as whole nanoseconds, and hours and longer units as whole seconds.
std::optional<u128> fraction_nanos(std::string_view digits, std::uint64_t unit) {
  if (digits.empty()) return u128{0};
  // Tested before trailing zeros are dropped, so even "1.0ns" is refused while "1.0us" passes.
  if (unit == nanosecond) return std::nullopt;
  while (!digits.empty() && digits.back() == '0') digits.remove_suffix(1);
  if (digits.empty()) return u128{0};
  // Ending in a digit other than 0, k digits come out whole only when the unit length is
  // divisible by 2^k or by 5^k; no unit length in nanoseconds is divisible by 2^17 or 5^12, so
  // longer fractions are never exact (and the arithmetic below cannot overflow).
  if (digits.size() > 18) return std::nullopt;
  std::uint64_t numerator = 0;
  u128 denominator = 1;
  for (char digit : digits) {
    numerator = numerator * 10 + static_cast<std::uint64_t>(digit - '0');
    denominator *= 10;
  }
  // The fraction is numerator / denominator of a unit: ".5" of a minute is 5 * 60'000'000'000 /
  // 10, or 30 seconds. For "0.0001us" the product 1'000 does not divide by 10'000, so it is
  // refused.
  const u128 scaled = u128{numerator} * unit;
  if (scaled % denominator != 0) return std::nullopt;
  const u128 nanos = scaled / denominator;
  // "0.5h" adds 1'800 seconds and passes; "0.001h" is 3.6 seconds, whole in nanoseconds but not in
  // seconds, and is refused.
  if (unit >= hour && nanos % nanos_per_second != 0) return std::nullopt;
  return nanos;
}

// Reads a duration text left to right, failing at the first character that cannot stand where
// it stands.
class Parser {
 public:
  // The parser keeps a view, so the text must outlive it.
  explicit Parser(std::string_view text) : text_(text) {}

  std::expected<u128, DurationError> parse() {
    skip_white_space();
    if (at_end()) return fail(DurationError::Empty{});
    if (!is_digit(peek().code_point)) return fail(DurationError::NumberExpected{pos_});
    u128 total = 0;
    // Every round starts with pos_ on a digit, which read_item relies on; each path back to the
    // top has tested for one.
    while (true) {
      auto item = read_item();
      if (!item) return std::unexpected(std::move(item.error()));
      // This sum cannot wrap: the total so far is within the limit, and the largest item, a 64-bit
      // count of years, is about 5.8e35 nanoseconds, far below the 128-bit maximum.
      total += *item;
      if (total > max_total_nanos) return fail(DurationError::Overflow{});
      // A unit ended by a digit: that digit starts the next number.
      if (!at_end() && is_digit(peek().code_point)) continue;
      skip_white_space();
      if (at_end()) return total;
      if (!is_digit(peek().code_point)) return fail(DurationError::NumberExpected{pos_});
    }
  }

 private:
  // One number and its unit, starting at a digit; returns the span it adds.
  std::expected<u128, DurationError> read_item() {
    std::uint64_t whole = 0;
    // Kept as text because leading zeros and length carry the scale: "05" and "5" are different
    // fractions.
    std::string fraction;
    std::optional<std::size_t> point;  // position of the decimal point, once seen
    // Runs up to the first unit character. White space falls through to the advance, so "1 000ms"
    // reads as 1000 milliseconds.
    while (!at_end()) {
      const platform::text::DecodedChar c = peek();
      if (c.invalid) return fail(DurationError::InvalidCharacter{pos_});
      const char32_t cp = c.code_point;
      if (is_digit(cp)) {
        // Digits after the point are only collected; those before it build the number with checked
        // arithmetic, so 18446744073709551616 is refused before its unit is even read.
        if (point) {
          fraction.push_back(static_cast<char>(cp));
        } else if (__builtin_mul_overflow(whole, 10, &whole) ||
                   __builtin_add_overflow(whole, cp - '0', &whole)) {
          return fail(DurationError::Overflow{});
        }
      } else if (cp == '.') {
        if (point) return fail(DurationError::InvalidCharacter{pos_});
        point = pos_;
      } else if (is_unit_char(cp)) {
        break;
      } else if (!platform::text::is_white_space(cp)) {
        return fail(DurationError::InvalidCharacter{pos_});
      }
      pos_ += c.length;
    }
    // Comes before the test for a missing unit, so "5." and "5.s" are both reported as an invalid
    // character at byte 1, the point.
    if (point && fraction.empty()) return fail(DurationError::InvalidCharacter{*point});
    // Only the whole part is reported: "1.5" gives UnitNeeded with 1.
    if (at_end()) return fail(DurationError::UnitNeeded{whole});

    const std::size_t unit_start = pos_;
    // Unlike inside a number, white space ends the word: "1 m s" is one minute, then a number is
    // expected at byte 4. A point cannot follow a unit, so "1h.5" fails at byte 2.
    while (!at_end()) {
      const platform::text::DecodedChar c = peek();
      if (!c.invalid && is_unit_char(c.code_point)) {
        pos_ += c.length;
      } else if (!c.invalid &&
                 (is_digit(c.code_point) || platform::text::is_white_space(c.code_point))) {
        break;
      } else {
        return fail(DurationError::InvalidCharacter{pos_});
      }
    }
    const std::string_view word = text_.substr(unit_start, pos_ - unit_start);
    const std::optional<std::uint64_t> unit = unit_length(word);
    if (!unit) return fail(DurationError::UnknownUnit{std::string(word)});

    const std::optional<u128> part = fraction_nanos(fraction, *unit);
    // An inexact fraction shares its error with numbers that are too large.
    if (!part) return fail(DurationError::Overflow{});
    // Widened before multiplying, since a 64-bit product could wrap. "1.5m" gives 60 seconds plus
    // 30 from the fraction.
    return u128{whole} * *unit + *part;
  }

  bool at_end() const { return pos_ >= text_.size(); }
  platform::text::DecodedChar peek() const { return platform::text::decode_utf8(text_, pos_); }

  void skip_white_space() {
    while (!at_end()) {
      const platform::text::DecodedChar c = peek();
      // Malformed UTF-8 also stops the skip, leaving pos_ on it for the caller to judge.
      if (c.invalid || !platform::text::is_white_space(c.code_point)) return;
      pos_ += c.length;
    }
  }

  template <typename Variant>
  static std::unexpected<DurationError> fail(Variant variant) {
    return std::unexpected(DurationError{std::move(variant)});
  }

  std::string_view text_;
  // A byte offset, at the start of the next character to decode.
  std::size_t pos_ = 0;
};

void append_component(std::string& out, std::uint64_t value, std::string_view unit, bool plural_s) {
  if (value == 0) return;
  // The separator depends on what is already written, so skipped zero components leave no stray
  // spaces.
  if (!out.empty()) out.push_back(' ');
  fmt::format_to(std::back_inserter(out), "{}{}", value, unit);
  if (plural_s && value > 1) out.push_back('s');
}

}  // namespace

std::expected<Duration, DurationError> Duration::parse(std::string_view text) {
  // The one text without a unit that is accepted. It must match exactly: " 0" goes to the parser
  // and fails for want of a unit.
  if (text == "0") return Duration(std::string(text), 0, 0);
  auto total = Parser(text).parse();
  if (!total) return std::unexpected(std::move(total.error()));
  // The parser's upper limit guarantees that the quotient fits 64 bits.
  return Duration(std::string(text), static_cast<std::uint64_t>(*total / nanos_per_second),
                  static_cast<std::uint32_t>(*total % nanos_per_second));
}

Duration Duration::from_secs(std::uint64_t seconds) {
  return Duration(format_span(seconds, 0), seconds, 0);
}

Duration Duration::from_nanos(std::chrono::nanoseconds span) {
  // Clamped before the casts below, which would turn a negative count into a huge unsigned one.
  const std::int64_t count = std::max<std::int64_t>(span.count(), 0);
  const auto secs = static_cast<std::uint64_t>(count / 1'000'000'000);
  const auto nanos = static_cast<std::uint32_t>(count % 1'000'000'000);
  return Duration(format_span(secs, nanos), secs, nanos);
}

std::chrono::nanoseconds Duration::as_nanoseconds() const {
  constexpr auto max = std::chrono::nanoseconds::max().count();
  // Computed in 128 bits and compared before narrowing, because 64-bit seconds times a billion can
  // overflow.
  const u128 total = u128{secs_} * nanos_per_second + nanos_;
  return std::chrono::nanoseconds(
      total > static_cast<u128>(max) ? max : static_cast<std::int64_t>(total));
}

std::string format_span(std::uint64_t secs, std::uint32_t nanos) {
  // With every component zero the text would stay empty, which the parser refuses.
  if (secs == 0 && nanos == 0) return "0s";
  const std::uint64_t years = secs / 31'557'600;
  const std::uint64_t year_rest = secs % 31'557'600;
  // At most 11, since twelve months of 2'630'016 seconds are longer than a year here. As an
  // example of the whole split, 90'061 seconds give "1day 1h 1m 1s".
  const std::uint64_t months = year_rest / 2'630'016;
  const std::uint64_t month_rest = year_rest % 2'630'016;
  const std::uint64_t days = month_rest / 86'400;
  const std::uint64_t day_rest = month_rest % 86'400;

  std::string out;
  append_component(out, years, "year", true);
  append_component(out, months, "month", true);
  append_component(out, days, "day", true);
  append_component(out, day_rest / 3'600, "h", false);
  append_component(out, day_rest % 3'600 / 60, "m", false);
  append_component(out, day_rest % 60, "s", false);
  // 1'002'003 nanoseconds give "1ms 2us 3ns". A count of a full second or more is not carried into
  // the seconds, so callers pass less than that.
  append_component(out, nanos / 1'000'000, "ms", false);
  append_component(out, nanos / 1'000 % 1'000, "us", false);
  append_component(out, nanos % 1'000, "ns", false);
  return out;
}

}  // namespace vesk::runtime::duration
