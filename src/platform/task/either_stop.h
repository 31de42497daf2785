#pragma once

#include <stop_token>
#include <utility>

namespace vesk::platform::task {

// A stop requested as soon as either of two tokens is (a task's abort and its controller's
// shutdown; a caller's stop and the host's interrupt). Both callbacks are removed before the
// source goes. Cannot move: the callbacks point into the object.
class EitherStop {
 public:
  EitherStop(std::stop_token first, std::stop_token second)
      : first_(std::move(first), Relay{source_}), second_(std::move(second), Relay{source_}) {}
  EitherStop(const EitherStop&) = delete;
  EitherStop& operator=(const EitherStop&) = delete;

  std::stop_token token() const { return source_.get_token(); }

 private:
  struct Relay {
    std::stop_source target;
    void operator()() { target.request_stop(); }
  };
  std::stop_source source_;
  std::stop_callback<Relay> first_;
  std::stop_callback<Relay> second_;
};

}  // namespace vesk::platform::task
