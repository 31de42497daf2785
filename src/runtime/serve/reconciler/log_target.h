#pragma once

#include <string_view>

namespace vesk::runtime::serve::reconciler {

// The target of every event of serve's evaluation and sync tasks.
inline constexpr std::string_view kLogTarget = "vesk_core::runtime::serve::reconciler";

}  // namespace vesk::runtime::serve::reconciler
