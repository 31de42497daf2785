#pragma once

// A watch channel: one sender publishes a value, any number of receivers see the latest one and
// can wait for the next change (serve's shutdown flag is one).

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <utility>
#include <vector>

#include "platform/task/wakeup.h"

namespace vesk::platform::task {

enum class WatchEvent {
  changed,  // a newer value arrived (now marked seen)
  closed,   // the sender is gone and nothing newer is left to see
  stopped,  // the stop token was requested first
};

namespace detail {

template <typename T>
struct WatchState {
  explicit WatchState(T initial) : value(std::move(initial)) {}

  void ring_all() {  // REQUIRES: mu held
    for (Wakeup* wakeup : wakeups) wakeup->notify();
  }

  std::mutex mu;
  std::condition_variable_any cv;
  T value;                       // guarded by mu
  std::uint64_t version = 0;     // guarded by mu: bumped by every send
  bool closed = false;           // guarded by mu: the sender is gone
  std::vector<Wakeup*> wakeups;  // guarded by mu: rung on every send and on close
};

}  // namespace detail

template <typename T>
class WatchReceiver {
 public:
  WatchReceiver(const WatchReceiver& other) : state_(other.state_), seen_(other.seen_) {}
  WatchReceiver& operator=(const WatchReceiver& other) {
    if (this != &other) {
      unregister();
      state_ = other.state_;
      seen_ = other.seen_;
    }
    return *this;
  }
  WatchReceiver(WatchReceiver&& other) noexcept
      : state_(std::move(other.state_)),
        seen_(other.seen_),
        wakeup_(std::exchange(other.wakeup_, nullptr)) {}
  WatchReceiver& operator=(WatchReceiver&& other) noexcept {
    if (this != &other) {
      unregister();
      state_ = std::move(other.state_);
      seen_ = other.seen_;
      wakeup_ = std::exchange(other.wakeup_, nullptr);
    }
    return *this;
  }
  ~WatchReceiver() { unregister(); }

  // A copy of the latest value.
  T borrow() const {
    std::lock_guard lock(state_->mu);
    return state_->value;
  }

  // Whether a value newer than the last one seen has arrived.
  bool has_changed() const {
    std::lock_guard lock(state_->mu);
    return state_->version != seen_;
  }

  bool is_closed() const {
    std::lock_guard lock(state_->mu);
    return state_->closed;
  }

  // Waits for a value newer than the last one seen and marks it seen.
  WatchEvent changed(std::stop_token stop = {}) {
    std::unique_lock lock(state_->mu);
    const bool ready =
        state_->cv.wait(lock, stop, [this] { return state_->version != seen_ || state_->closed; });
    if (!ready) return WatchEvent::stopped;
    if (state_->version == seen_) return WatchEvent::closed;
    seen_ = state_->version;
    return WatchEvent::changed;
  }

  // From now on every send and the sender's end also ring `wakeup`, which must outlive this
  // receiver. One wakeup per receiver; a new one replaces the old.
  void notify_on_change(Wakeup& wakeup) {
    unregister();
    std::lock_guard lock(state_->mu);
    state_->wakeups.push_back(&wakeup);
    wakeup_ = &wakeup;
  }

 private:
  template <typename U>
  friend class WatchSender;

  WatchReceiver(std::shared_ptr<detail::WatchState<T>> state, std::uint64_t seen)
      : state_(std::move(state)), seen_(seen) {}

  void unregister() {
    if (wakeup_ == nullptr || !state_) return;
    std::lock_guard lock(state_->mu);
    auto& wakeups = state_->wakeups;
    wakeups.erase(std::find(wakeups.begin(), wakeups.end(), wakeup_));
    wakeup_ = nullptr;
  }

  // Shared by the sender and every receiver; whichever goes last frees it.
  std::shared_ptr<detail::WatchState<T>> state_;
  std::uint64_t seen_;
  Wakeup* wakeup_ = nullptr;  // registered in state_->wakeups; not owned
};

template <typename T>
class WatchSender {
 public:
  explicit WatchSender(T initial)
      : state_(std::make_shared<detail::WatchState<T>>(std::move(initial))) {}
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~WatchSender() { close(); }

  // Replaces the value and wakes every receiver.
  void send(T value) {
    {
      std::lock_guard lock(state_->mu);
      state_->value = std::move(value);
      ++state_->version;
      state_->ring_all();
    }
    state_->cv.notify_all();
  }

  T borrow() const {
    std::lock_guard lock(state_->mu);
    return state_->value;
  }

  // A receiver that has seen the current value.
  WatchReceiver<T> subscribe() const {
    std::lock_guard lock(state_->mu);
    return WatchReceiver<T>(state_, state_->version);
  }

 private:
  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mu);
      state_->closed = true;
      state_->ring_all();
    }
    state_->cv.notify_all();
  }

  std::shared_ptr<detail::WatchState<T>> state_;  // null once moved from
};

// A sender and a first receiver, which has seen `initial`.
template <typename T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch_channel(T initial) {
  WatchSender<T> sender(std::move(initial));
  WatchReceiver<T> receiver = sender.subscribe();
  return {std::move(sender), std::move(receiver)};
}

}  // namespace vesk::platform::task
