#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace vesk::fuzz {

// A broken property: says which one on standard error, then aborts, so that libFuzzer keeps the
// input. `detail` is what the target found (a message, a text), shown after the property.
[[noreturn]] inline void fail(std::string_view property, std::string_view detail = {}) {
  std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(property.size()),
               property.data());
  if (!detail.empty()) {
    std::fprintf(stderr, "found: %.*s\n", static_cast<int>(detail.size()), detail.data());
  }
  std::abort();
}

inline void require(bool holds, std::string_view property, std::string_view detail = {}) {
  if (!holds) fail(property, detail);
}

}  // namespace vesk::fuzz
