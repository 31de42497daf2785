#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "platform/task/runtime.h"
#include "platform/task/task_error.h"

namespace vesk::platform::task {

struct LazyRuntimeError {
  struct BuildFailed {
    TaskError error;
  };
  struct Poisoned {};
  std::variant<BuildFailed, Poisoned> variant;

  // "creating the async runtime failed: {debug form of the error}",
  // "the async runtime is unusable: creating it failed earlier (poisoned)"
  std::string to_string() const;
};

// A runtime built by the first `get` and kept from then on. Concurrent first calls build it once.
// A failed build is not retried: the call that tried gets BuildFailed, every later one Poisoned.
class LazyRuntime {
 public:
  using Builder = std::function<std::expected<std::unique_ptr<Runtime>, TaskError>()>;

  LazyRuntime();  // builds with Runtime::build() and default options
  explicit LazyRuntime(Builder builder);

  std::expected<Runtime*, LazyRuntimeError> get();

 private:
  enum class Phase { unbuilt, built, poisoned };

  Builder builder_;
  std::mutex mu_;
  Phase phase_ = Phase::unbuilt;      // guarded by mu_
  std::unique_ptr<Runtime> runtime_;  // guarded by mu_; set once
};

}  // namespace vesk::platform::task
