/*
 * Pins how duration text becomes whole seconds plus the nanoseconds below one second, and how such
 * a span is written back as text. Duration::parse keeps the text it was given, whereas from_secs
 * and from_nanos start from a number and produce the text themselves, in the style that
 * format_span writes. What the formatter writes must parse back to the same span, so the two
 * directions have to agree on every unit. Comparison looks at the span and ignores the text.
 */
#include "runtime/duration/duration.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace vesk::runtime::duration {
namespace {

// The largest count of whole seconds a span can hold. It can still carry 999'999'999 ns on top,
// but one more second is refused.
constexpr std::uint64_t max_secs = UINT64_MAX;
const std::string units =
    "supported units: ns, us/µs, ms, sec, min, hours, days, weeks, months, years (and few "
    "variations)";
// One message serves two causes: a value too large for the span, and a fraction finer than its
// unit allows.
const std::string precision =
    "number is too large or cannot be represented without a lack of precision (values below 1ns "
    "are not supported)";

TEST(DurationParse, AcceptedTextsKeepTheirTextAndGiveTheirSpan) {
  struct Row {
    const char* name;
    std::string text;
    std::uint64_t secs;
    std::uint32_t nanos;
  };
  // A month is 30.44 days (2'630'016 s) and a year 365.25 days (31'557'600 s). Case separates M
  // for months from m for minutes. White space may split a number, so "1 0m" is 10 minutes, or 600
  // s. Subsecond parts carry over: 999 ms + 1000 ms is 1 s and 999'000'000 ns. A fraction is
  // exact: 1.0000000001m is 60 s plus 60e9 * 1e-10 = 6 ns.
  const Row rows[] = {
      {"minutes", "30m", 1'800, 0},
      {"zero_alone", "0", 0, 0},
      {"zero_seconds", "0s", 0, 0},
      {"back_to_back", "1h30m", 5'400, 0},
      {"spaced_items", "1h 30m", 5'400, 0},
      {"extra_inner_spaces", "1h   30m", 5'400, 0},
      {"space_inside_number", "1 0m", 600, 0},
      {"space_before_unit", "20 min 17 nsec ", 1'200, 17},
      {"unicode_white_space", "\u00a05s\u30002m\u2003", 125, 0},
      {"tab_and_newline", "\t5s\n", 5, 0},
      {"month_upper_m", "1M", 2'630'016, 0},
      {"minute_lower_m", "1m", 60, 0},
      {"long_words", "2hours 1minute 3seconds 4days 1week", 4 * 86'400 + 604'800 + 7'263, 0},
      {"short_words", "1yr 2wk 3hr 4mins 5secs", 31'557'600 + 1'209'600 + 10'800 + 245, 0},
      {"plural_years_months", "2years 3months", 63'115'200 + 7'890'048, 0},
      {"subsecond_units", "1ms 2us 3ns", 0, 1'002'003},
      {"micro_sign", "163µs", 0, 163'000},
      {"long_subsecond_words", "1millis 1msec 1usec 1nanos", 0, 2'001'001},
      {"nanos_carry_into_seconds", "999ms 1000ms", 1, 999'000'000},
      {"fraction_of_hour", "1.5h", 5'400, 0},
      {"fraction_of_second", "0.5s", 0, 500'000'000},
      {"fraction_of_minute_to_ns", "1.0000000001m", 60, 6},
      {"fraction_of_day", "0.25d", 21'600, 0},
      {"fraction_of_ms", "1.5ms", 0, 1'500'000},
      {"fraction_trailing_zeros", "1.500000000000000000000000h", 5'400, 0},
      {"fraction_space_between_digits", "1. 5s", 1, 500'000'000},
      {"smallest_fraction", "0.000000001s", 0, 1},
      {"largest_seconds", "18446744073709551615s", max_secs, 0},
      {"largest_span", "18446744073709551615s 999999999ns", max_secs, 999'999'999},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto parsed = Duration::parse(row.text);
    // A failed ASSERT leaves the whole test, so the value below is never read from an error, but
    // the remaining rows are not run either.
    ASSERT_TRUE(parsed) << parsed.error().to_string();
    // The text comes back unchanged, with its outer and repeated white space, as in "20 min 17
    // nsec ".
    EXPECT_EQ(parsed->text(), row.text);
    EXPECT_EQ(parsed->secs(), row.secs);
    EXPECT_EQ(parsed->subsec_nanos(), row.nanos);
  }
}

TEST(DurationParse, RefusedTextsGiveTheParserMessage) {
  struct Row {
    const char* name;
    std::string text;
    std::string message;
  };
  // Positions are byte offsets from zero: in "5µs x" the micro sign takes two bytes, which puts x
  // at 5. Only the exact text "0" may lack a unit, so "00" and " 0" are refused. Fractions of an
  // hour must come to whole seconds: 1.5h is 5'400 s, but 1.0001h is 3'600.36 s and fails.
  // Nanoseconds take no fraction, not even ".0". A number overflows as its digits are read, so
  // 18446744073709551616$ reports the size and not the symbol after it.
  const Row rows[] = {
      {"empty", "", "value was empty"},
      {"blank", " \t\u3000", "value was empty"},
      {"double_zero", "00", "time unit needed, for example 0sec or 0ms"},
      {"padded_zero", " 0", "time unit needed, for example 0sec or 0ms"},
      {"bare_number", "30", "time unit needed, for example 30sec or 30ms"},
      {"bare_number_trailing_space", "30 ", "time unit needed, for example 30sec or 30ms"},
      {"unit_then_bare_number", "1h30", "time unit needed, for example 30sec or 30ms"},
      {"bare_fraction_names_whole_part", "1.5", "time unit needed, for example 1sec or 1ms"},
      {"leading_minus", "-5s", "expected number at 0"},
      {"leading_plus", "+5s", "expected number at 0"},
      {"leading_unit", "s", "expected number at 0"},
      {"leading_micro_sign", "µs", "expected number at 0"},
      {"minus_after_item", "5s -1s", "expected number at 3"},
      {"word_after_spaces", "5s  x", "expected number at 4"},
      {"position_counts_bytes", "5µs x", "expected number at 5"},
      {"comma_in_unit", "5s,3m", "invalid character at 2"},
      {"symbol_after_number", "5$", "invalid character at 1"},
      {"symbol_inside_number", "1_000s", "invalid character at 1"},
      {"point_without_digits_before_unit", "5.s", "invalid character at 1"},
      {"point_at_end", "5.", "invalid character at 1"},
      {"point_then_space_then_unit", "5. s", "invalid character at 1"},
      {"second_point", "1.5.5s", "invalid character at 3"},
      {"symbol_after_point", "1.-s", "invalid character at 2"},
      {"point_after_unit", "1h.5m", "invalid character at 2"},
      {"greek_mu_is_not_micro", "5\u03bcs", "invalid character at 1"},
      {"invalid_utf8", "5\xff", "invalid character at 1"},
      {"nul_character", std::string("5s\0", 3), "invalid character at 2"},
      {"unknown_upper_word", "5MIN", "unknown time unit \"MIN\", " + units},
      {"unknown_mixed_case", "5Sec", "unknown time unit \"Sec\", " + units},
      {"exponent_is_a_unit", "1e3s", "unknown time unit \"e\", " + units},
      {"unknown_with_micro_sign", "5µx", "unknown time unit \"µx\", " + units},
      {"fraction_on_nanoseconds", "1.5ns", precision},
      {"zero_fraction_on_nanoseconds", "1.0ns", precision},
      {"below_one_nanosecond", "0.0000000001s", precision},
      {"fraction_of_hour_not_whole_second", "1.0001h", precision},
      {"fraction_of_minute_below_ns", "0.00000000001m", precision},
      {"number_beyond_64_bits", "18446744073709551616s", precision},
      {"huge_nanoseconds", "99999999999999999999ns", precision},
      {"total_beyond_64_bit_seconds", "18446744073709551615s 1s", precision},
      {"product_beyond_64_bit_seconds", "584542046091y", precision},
      {"overflow_before_later_problem", "18446744073709551616$", precision},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto parsed = Duration::parse(row.text);
    // When a text is wrongly accepted, the message shows the span it was given.
    ASSERT_FALSE(parsed) << "accepted as " << parsed->secs() << "s";
    EXPECT_EQ(parsed.error().to_string(), row.message);
  }
}

TEST(DurationFromSecs, WritesTheStandardFormatting) {
  struct Row {
    std::uint64_t secs;
    const char* text;
  };
  // Units run from largest to smallest and those with a zero count are left out, so 3'661 becomes
  // "1h 1m 1s". Weeks are not written: 604'800 s is "7days". Years, months and days take a plural
  // s, while h, m and s stay as they are.
  const Row rows[] = {
      {0, "0s"},
      {1, "1s"},
      {60, "1m"},
      {90, "1m 30s"},
      {3'600, "1h"},
      {3'661, "1h 1m 1s"},
      {86'399, "23h 59m 59s"},
      {86'400, "1day"},
      {172'800, "2days"},
      {604'800, "7days"},
      {2'630'016, "1month"},
      {5'260'032, "2months"},
      {31'557'600, "1year"},
      {63'115'200, "2years"},
      {31'557'600 + 2'630'016 + 86'400 + 3'661, "1year 1month 1day 1h 1m 1s"},
      {max_secs, "584542046090years 7months 15days 17h 5m 3s"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const Duration duration = Duration::from_secs(row.secs);
    EXPECT_EQ(duration.text(), row.text);
    EXPECT_EQ(duration.secs(), row.secs);
    EXPECT_EQ(duration.subsec_nanos(), 0u);
  }
}

TEST(DurationFromNanos, KeepsTheSpanAndFormatsIt) {
  using std::chrono::nanoseconds;
  struct Row {
    nanoseconds span;
    const char* text;
    std::uint64_t secs;
    std::uint32_t nanos;
  };
  // A negative span becomes zero, so -5 ns reads "0s". The last row is 2^63 - 1 ns, which splits
  // at 1e9 into 9'223'372'036 s and 854'775'807 ns. Hours and milliseconds convert to nanoseconds
  // without loss.
  const Row rows[] = {
      {nanoseconds(0), "0s", 0, 0},
      {nanoseconds(-5), "0s", 0, 0},
      {nanoseconds(1'500'000), "1ms 500us", 0, 1'500'000},
      {std::chrono::hours(1), "1h", 3'600, 0},
      {std::chrono::milliseconds(1'500), "1s 500ms", 1, 500'000'000},
      {nanoseconds(3'600'000'000'001), "1h 1ns", 3'600, 1},
      {nanoseconds::max(), "292years 3months 7days 16h 6m 28s 854ms 775us 807ns", 9'223'372'036,
       854'775'807},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const Duration duration = Duration::from_nanos(row.span);
    EXPECT_EQ(duration.text(), row.text);
    EXPECT_EQ(duration.secs(), row.secs);
    EXPECT_EQ(duration.subsec_nanos(), row.nanos);
    // The generated text must be valid input too, or a stored duration could not be read again.
    EXPECT_EQ(*Duration::parse(duration.text()), duration);
    // Negative spans are left out because clamping to zero has already lost their value.
    if (row.span.count() >= 0) EXPECT_EQ(duration.as_nanoseconds(), row.span);
  }
}

TEST(DurationFormat, SubsecondComponentsAndRoundTrip) {
  // Seconds and the nanoseconds below one second are passed separately. 1'500'000 ns splits into 1
  // ms and 500 us, and empty parts between two units are skipped, as in "1s 1ns".
  EXPECT_EQ(format_span(0, 1'500'000), "1ms 500us");
  EXPECT_EQ(format_span(1, 1), "1s 1ns");
  EXPECT_EQ(format_span(0, 999'999'999), "999ms 999us 999ns");

  // Every formatted span parses back to itself.
  const std::uint64_t secs[] = {
      0,         1,         59,         61,         3'599,         86'401,
      2'630'015, 2'630'017, 31'557'599, 31'557'601, 1'000'000'007, max_secs};
  // Each of these is paired with each count of seconds above, 60 spans in all. The seconds sit
  // just beside the minute, hour, day, month and year borders, where a wrong carry between units
  // would show, and the last pair is the largest span possible.
  const std::uint32_t nanos[] = {0, 1, 999, 1'000, 999'999'999};
  for (const std::uint64_t s : secs) {
    for (const std::uint32_t n : nanos) {
      const std::string text = format_span(s, n);
      SCOPED_TRACE(text);
      auto parsed = Duration::parse(text);
      ASSERT_TRUE(parsed) << parsed.error().to_string();
      EXPECT_EQ(parsed->secs(), s);
      EXPECT_EQ(parsed->subsec_nanos(), n);
    }
  }
}

TEST(Duration, ComparesBySpanNotText) {
  const Duration written = *Duration::parse("1m 30s");
  // 60 + 30 and 90 give the same span, so the values are equal although their texts differ.
  EXPECT_EQ(written, *Duration::parse("90s"));
  EXPECT_EQ(written, Duration::from_secs(90));
  // Seconds have to be compared first: 999ms holds 999'000'000 ns and 1s holds none, so comparing
  // nanoseconds first would reverse the order.
  EXPECT_LT(*Duration::parse("999ms"), *Duration::parse("1s"));
  // With equal seconds, the nanoseconds decide.
  EXPECT_GT(*Duration::parse("1s 1ns"), *Duration::parse("1s"));
  EXPECT_NE(*Duration::parse("1h"), *Duration::parse("1m"));
}

TEST(Duration, ChronoAccessorSaturates) {
  EXPECT_EQ(Duration::parse("1.5s")->as_nanoseconds(), std::chrono::milliseconds(1'500));
  const Duration huge = *Duration::parse("18446744073709551615s");
  // A signed 64-bit count of nanoseconds ends near 292 years, so a longer span stops at the
  // maximum and does not wrap to a negative value.
  EXPECT_EQ(huge.as_nanoseconds(), std::chrono::nanoseconds::max());
}

}  // namespace
}  // namespace vesk::runtime::duration
