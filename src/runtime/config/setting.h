#pragma once

#include <concepts>
#include <utility>

namespace vesk::runtime::config {

// A field of an aggregate of settings that every initializer must name. It has no default
// constructor, so braces that leave the field out do not compile, where a plain number would be
// zero without a word (a lock without a time-to-live, a sync without an attempt) and a plain
// optional would be "no limit". The project file's defaults (VeskConfig) are then the only ones:
// whoever builds the aggregate hands each value on.
//
// It takes whatever converts to `T` implicitly (`.max_attempts = 3`, `.limit = std::nullopt`),
// and reads as the value it holds: it converts to `const T&`, and `*` and `->` reach the value.
template <class T>
class Setting {
 public:
  template <std::convertible_to<T> U = T>
  constexpr Setting(U&& value) : value_(std::forward<U>(value)) {}

  constexpr const T& operator*() const { return value_; }
  constexpr const T* operator->() const { return &value_; }
  constexpr operator const T&() const { return value_; }

  friend bool operator==(const Setting&, const Setting&) = default;

 private:
  T value_;
};

}  // namespace vesk::runtime::config
