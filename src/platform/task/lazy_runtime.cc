/*
 * Builds a Runtime on the first get() and lends out the same pointer afterwards; one mutex covers
 * both the phase check and the build, so concurrent first callers block until the outcome is
 * settled.
 */
#include "platform/task/lazy_runtime.h"

#include <fmt/format.h>

#include <utility>

namespace vesk::platform::task {

std::string LazyRuntimeError::to_string() const {
  if (const auto* failed = std::get_if<BuildFailed>(&variant)) {
    return fmt::format("creating the async runtime failed: {}", failed->error.to_debug_string());
  }
  return "the async runtime is unusable: creating it failed earlier (poisoned)";
}

LazyRuntime::LazyRuntime() : LazyRuntime([] { return Runtime::build(); }) {}

LazyRuntime::LazyRuntime(Builder builder) : builder_(std::move(builder)) {}

std::expected<Runtime*, LazyRuntimeError> LazyRuntime::get() {
  std::lock_guard lock(mu_);
  switch (phase_) {
    case Phase::built:
      return runtime_.get();
    case Phase::poisoned:
      return std::unexpected(LazyRuntimeError{LazyRuntimeError::Poisoned{}});
    case Phase::unbuilt:
      break;
  }
  // Runs under mu_, so the builder must not call get() on this object. If it throws, the phase
  // stays unbuilt and the next get() tries again.
  auto built = builder_();
  if (!built) {
    phase_ = Phase::poisoned;
    return std::unexpected(
        LazyRuntimeError{LazyRuntimeError::BuildFailed{std::move(built.error())}});
  }
  runtime_ = std::move(*built);
  phase_ = Phase::built;
  return runtime_.get();
}

}  // namespace vesk::platform::task
