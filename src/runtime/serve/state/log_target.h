#pragma once

#include <string_view>

namespace vesk::runtime::serve::state {

// The target of every event of the serve state and its completion rules.
inline constexpr std::string_view kLogTarget = "vesk_core::runtime::serve::state";

}  // namespace vesk::runtime::serve::state
