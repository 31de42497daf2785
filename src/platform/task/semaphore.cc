/*
 * Counts free units under a mutex in a state shared by semaphore and permits; acquiring takes one
 * off, releasing a permit puts it back and wakes one waiter.
 */
#include "platform/task/semaphore.h"

#include <utility>

namespace vesk::platform::task {

Semaphore::Permit& Semaphore::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    // Gives back the unit held so far; overwriting state_ alone would lose it for good.
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

void Semaphore::Permit::release() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mu);
    ++state_->available;
  }
  state_->cv.notify_one();
  state_.reset();
}

Semaphore::Semaphore(std::size_t permits) : state_(std::make_shared<State>()) {
  state_->available = permits;
}

std::optional<Semaphore::Permit> Semaphore::acquire(std::stop_token stop) {
  std::unique_lock lock(state_->mu);
  // The wait returns the predicate's value, so a free unit is granted even if the stop was already
  // requested.
  if (!state_->cv.wait(lock, stop, [this] { return state_->available > 0; })) return std::nullopt;
  --state_->available;
  return Permit(state_);
}

std::optional<Semaphore::Permit> Semaphore::try_acquire() {
  std::lock_guard lock(state_->mu);
  if (state_->available == 0) return std::nullopt;
  --state_->available;
  return Permit(state_);
}

std::size_t Semaphore::available() const {
  std::lock_guard lock(state_->mu);
  return state_->available;
}

}  // namespace vesk::platform::task
