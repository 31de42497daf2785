#include "runtime/config/setting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <type_traits>

namespace vesk::runtime::config {
namespace {

// What a Setting takes is decided when the code compiles, so these checks are the test: a value
// that braces around a plain field refuse is refused, the right types are taken.

// A negative number is no unsigned count; a wider number no narrower one.
static_assert(!std::is_constructible_v<Setting<std::uint64_t>, int>);
static_assert(!std::is_constructible_v<Setting<std::uint64_t>, std::int64_t>);
static_assert(!std::is_constructible_v<Setting<std::uint32_t>, std::uint64_t>);
static_assert(std::is_constructible_v<Setting<std::uint64_t>, std::uint64_t>);
static_assert(std::is_constructible_v<Setting<std::uint64_t>, std::uint32_t>);
static_assert(std::is_constructible_v<Setting<std::uint64_t>, unsigned>);
static_assert(std::is_constructible_v<Setting<std::uint32_t>, const std::uint32_t&>);

// A fraction is no whole number, nor a double a float.
static_assert(!std::is_constructible_v<Setting<std::uint32_t>, double>);
static_assert(!std::is_constructible_v<Setting<int>, double>);
static_assert(!std::is_constructible_v<Setting<float>, double>);
static_assert(std::is_constructible_v<Setting<int>, int>);
static_assert(std::is_constructible_v<Setting<double>, float>);

// An optional count: its value is held to the same rule, absence is taken.
static_assert(!std::is_constructible_v<Setting<std::optional<std::uint64_t>>, int>);
static_assert(!std::is_constructible_v<Setting<std::optional<std::uint64_t>>, double>);
static_assert(std::is_constructible_v<Setting<std::optional<std::uint64_t>>, std::uint64_t>);
static_assert(std::is_constructible_v<Setting<std::optional<std::uint64_t>>, unsigned>);
static_assert(std::is_constructible_v<Setting<std::optional<std::uint64_t>>, std::nullopt_t>);
static_assert(
    std::is_constructible_v<Setting<std::optional<std::uint64_t>>, std::optional<std::uint64_t>>);

// An optional given for an optional: the value it holds is held to the same rule, since the
// optional's own conversion tests nothing (-1 would be 2^64-1, 1.5 would be 1).
static_assert(!std::is_constructible_v<Setting<std::optional<std::uint64_t>>, std::optional<int>>);
static_assert(
    !std::is_constructible_v<Setting<std::optional<std::uint64_t>>, std::optional<double>>);
static_assert(
    !std::is_constructible_v<Setting<std::optional<std::uint32_t>>, std::optional<std::uint64_t>>);
static_assert(
    !std::is_constructible_v<Setting<std::optional<std::uint32_t>>, std::optional<double>>);
static_assert(
    std::is_constructible_v<Setting<std::optional<std::uint64_t>>, std::optional<std::uint32_t>>);
static_assert(std::is_constructible_v<Setting<std::optional<std::uint64_t>>,
                                      const std::optional<std::uint64_t>&>);

// Only what converts implicitly: a duration is no number of seconds, and a number no duration.
using Ttl = std::chrono::duration<std::uint64_t>;
static_assert(std::is_constructible_v<Setting<Ttl>, Ttl>);
static_assert(std::is_constructible_v<Setting<Ttl>, std::chrono::duration<std::uint32_t>>);
static_assert(!std::is_constructible_v<Setting<Ttl>, std::uint64_t>);
static_assert(!std::is_constructible_v<Setting<std::uint64_t>, Ttl>);
// A duration's count is held to the same rule as a number: signed seconds are no unsigned ones
// (seconds{-1} would be 2^64-1 seconds), nor 64-bit ones 32-bit ones; also inside an optional.
static_assert(!std::is_constructible_v<Setting<Ttl>, std::chrono::seconds>);
static_assert(!std::is_constructible_v<Setting<std::chrono::duration<std::uint32_t>>, Ttl>);
static_assert(!std::is_constructible_v<Setting<std::optional<Ttl>>, std::chrono::seconds>);
static_assert(
    !std::is_constructible_v<Setting<std::optional<Ttl>>, std::optional<std::chrono::seconds>>);
static_assert(std::is_constructible_v<Setting<std::optional<Ttl>>, std::optional<Ttl>>);
static_assert(std::is_constructible_v<Setting<std::chrono::seconds>, std::chrono::minutes>);

// The same in the braces of an aggregate of settings, as callers write them.
struct Lock {
  Setting<std::uint64_t> ttl_secs;
  Setting<std::uint32_t> max_attempts;
  Setting<std::optional<std::uint64_t>> limit;
};
template <class T>
concept takes_ttl_of_minus_one = requires {
  T{.ttl_secs = -1, .max_attempts = 1u, .limit = std::nullopt};
};
template <class T>
concept takes_fractional_attempts = requires {
  T{.ttl_secs = 60u, .max_attempts = 1.5, .limit = std::nullopt};
};
template <class T>
concept takes_limit_of_minus_one = requires {
  T{.ttl_secs = 60u, .max_attempts = 1u, .limit = -1};
};
template <class T>
concept takes_the_right_types = requires {
  T{.ttl_secs = 60u, .max_attempts = 1u, .limit = 4u};
};
template <class T>
concept takes_an_optional_limit_of_minus_one = requires {
  T{.ttl_secs = 60u, .max_attempts = 1u, .limit = std::optional<int>{-1}};
};
template <class T>
concept takes_an_optional_fractional_limit = requires {
  T{.ttl_secs = 60u, .max_attempts = 1u, .limit = std::optional<double>{1.5}};
};
static_assert(!takes_ttl_of_minus_one<Lock>);
static_assert(!takes_fractional_attempts<Lock>);
static_assert(!takes_limit_of_minus_one<Lock>);
static_assert(!takes_an_optional_limit_of_minus_one<Lock>);
static_assert(!takes_an_optional_fractional_limit<Lock>);
static_assert(takes_the_right_types<Lock>);

// A time-to-live kept as a duration of unsigned seconds, as the lock's is.
struct TimedLock {
  Setting<Ttl> ttl;
};
template <class T>
concept takes_a_ttl_of_minus_one_second = requires {
  T{.ttl = std::chrono::seconds{-1}};
};
template <class T>
concept takes_a_ttl_of_unsigned_seconds = requires {
  T{.ttl = Ttl{60}};
};
static_assert(!takes_a_ttl_of_minus_one_second<TimedLock>);
static_assert(takes_a_ttl_of_unsigned_seconds<TimedLock>);

TEST(Setting, HoldsTheValueItWasGiven) {
  const Lock lock{.ttl_secs = std::uint32_t{4'000'000'000}, .max_attempts = 3u, .limit = 7u};
  EXPECT_EQ(*lock.ttl_secs, 4'000'000'000u);
  EXPECT_EQ(*lock.max_attempts, 3u);
  EXPECT_EQ(lock.limit->value_or(0), 7u);
}

}  // namespace
}  // namespace vesk::runtime::config
