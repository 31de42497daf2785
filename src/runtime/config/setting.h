#pragma once

#include <optional>
#include <type_traits>
#include <utility>

namespace vesk::runtime::config {

// Whether a `U` initializes a `T` as an element of braces does (`T t[] = {u}`): implicitly, and
// without narrowing. The test goes by the type alone, as for a value held in a variable: a
// negative number is no unsigned count, 1.5 no whole number, a 64-bit number no 32-bit one, also
// when the value is a constant that would fit (`60u`, `std::uint64_t{60}` name the type).
template <class U, class T>
concept initializes_without_narrowing = requires(U&& value) {
  std::type_identity_t<T[1]>{std::forward<U>(value)};
};

template <class T>
inline constexpr bool is_optional = false;
template <class V>
inline constexpr bool is_optional<std::optional<V>> = true;

// What a Setting<T> takes: what initializes `T` without narrowing; for an optional `T`, a value
// given for the optional's value must initialize that without narrowing too, since the optional
// itself takes any value convertible to it (an optional count from -1 would be 2^64-1).
template <class U, class T>
concept setting_value = initializes_without_narrowing<U, T> &&
    (!is_optional<T> || is_optional<std::remove_cvref_t<U>> ||
     std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t> ||
     initializes_without_narrowing<U, typename T::value_type>);

// A field of an aggregate of settings that every initializer must name. It has no default
// constructor, so braces that leave the field out do not compile, where a plain number would be
// zero without a word (a lock without a time-to-live, a sync without an attempt) and a plain
// optional would be "no limit". The project file's defaults (VeskConfig) are then the only ones:
// whoever builds the aggregate hands each value on.
//
// It takes what converts to `T` implicitly and without narrowing (`.max_attempts = 3u`,
// `.limit = std::nullopt`; not `.ttl_secs = -1`), and reads as the value it holds: it converts to
// `const T&`, and `*` and `->` reach the value.
template <class T>
class Setting {
 public:
  template <class U = T>
  requires setting_value<U, T>
  constexpr Setting(U&& value) : value_(std::forward<U>(value)) {}

  constexpr const T& operator*() const { return value_; }
  constexpr const T* operator->() const { return &value_; }
  constexpr operator const T&() const { return value_; }

  friend bool operator==(const Setting&, const Setting&) = default;

 private:
  T value_;
};

}  // namespace vesk::runtime::config
