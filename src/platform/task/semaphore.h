#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace vesk::platform::task {

// A counting semaphore whose waits can be stopped. Copies of a Semaphore share its permits, so a
// task can carry its own copy; a Permit returns its unit when destroyed.
class Semaphore {
  struct State {
    std::mutex mu;
    std::condition_variable_any cv;
    std::size_t available;  // guarded by mu
  };

 public:
  class Permit {
   public:
    Permit(Permit&& other) noexcept = default;
    Permit& operator=(Permit&& other) noexcept;
    ~Permit() { release(); }

   private:
    friend class Semaphore;
    explicit Permit(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void release();
    std::shared_ptr<State> state_;  // null once released or moved from
  };

  explicit Semaphore(std::size_t permits);

  // Waits for a unit. nullopt when `stop` is requested first.
  std::optional<Permit> acquire(std::stop_token stop = {});
  // A unit if one is free now.
  std::optional<Permit> try_acquire();
  std::size_t available() const;

 private:
  // Shared by the copies of the semaphore and by its permits: a permit held by abandoned work may
  // outlive every copy of the semaphore.
  std::shared_ptr<State> state_;
};

}  // namespace vesk::platform::task
