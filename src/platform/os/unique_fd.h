#pragma once

namespace vesk::platform::os {

// Owns one file descriptor and closes it when destroyed. Move-only; -1 means "owns nothing".
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }

  // Gives up ownership without closing; the caller now owns the returned descriptor.
  int release();
  // Closes the owned descriptor (if any) and takes ownership of `fd`. A failing close is ignored:
  // the descriptor is released either way on Linux, and there is nothing left to retry.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

}  // namespace vesk::platform::os
