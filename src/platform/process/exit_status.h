#pragma once

#include <optional>
#include <string>

namespace vesk::platform::process {

// How a child ended: a normal exit with its code, or a terminating signal. The two never mix, so a
// child killed by signal 9 is not mistaken for one that called exit(9).
class ExitStatus {
 public:
  // From the status word that waitpid() stored for a child that has terminated.
  static ExitStatus from_wait_status(int wait_status) { return ExitStatus(wait_status); }

  // The exit code (0 to 255) when the child exited normally.
  std::optional<int> code() const;
  // The signal number when a signal ended the child.
  std::optional<int> signal() const;
  bool core_dumped() const;
  // Exited normally with code 0.
  bool success() const { return code() == 0; }

  // "exit status: 3", "signal: 9 (SIGKILL)", "signal: 11 (SIGSEGV) (core dumped)"; a signal
  // without a known name is shown by its number alone.
  std::string to_string() const;

  bool operator==(const ExitStatus&) const = default;

 private:
  explicit ExitStatus(int wait_status) : wait_status_(wait_status) {}
  int wait_status_;
};

}  // namespace vesk::platform::process
