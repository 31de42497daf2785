#pragma once

#include <chrono>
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

template <class T>
inline constexpr bool is_duration = false;
template <class Rep, class Period>
inline constexpr bool is_duration<std::chrono::duration<Rep, Period>> = true;

// Whether a `U` initializes a `T` without narrowing, also what a class carries: an optional and a
// duration convert their values with no test of their own (an optional count from
// `std::optional<int>{-1}`, or a duration of unsigned seconds from `std::chrono::seconds{-1}`,
// would be 2^64-1), so the value an optional `T` is given, or holds when given an optional, and
// the count of a duration given for a duration, must initialize `T`'s without narrowing too.
template <class U, class T>
constexpr bool takes_without_narrowing() {
  using Given = std::remove_cvref_t<U>;
  if constexpr (!initializes_without_narrowing<U, T>) {
    return false;
  } else if constexpr (is_optional<T>) {
    if constexpr (std::is_same_v<Given, std::nullopt_t>) {
      return true;
    } else if constexpr (is_optional<Given>) {
      return takes_without_narrowing<const typename Given::value_type&, typename T::value_type>();
    } else {
      return takes_without_narrowing<U, typename T::value_type>();
    }
  } else if constexpr (is_duration<T> && is_duration<Given>) {
    return initializes_without_narrowing<const typename Given::rep&, typename T::rep>;
  } else {
    return true;
  }
}

// What a Setting<T> takes: what initializes `T` without narrowing, through the classes above.
template <class U, class T>
concept setting_value = takes_without_narrowing<U, T>();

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
