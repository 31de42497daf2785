/*
 * Feeds raw wait statuses to ExitStatus and compares the code, signal, success and text it
 * derives, without starting a process.
 */
#include "platform/process/exit_status.h"

#include <gtest/gtest.h>

namespace vesk::platform::process {
namespace {

TEST(ExitStatus, KeepsExitCodesAndSignalsApart) {
  struct Row {
    const char* name;
    int wait_status;  // as waitpid() stores it
    std::optional<int> code;
    std::optional<int> signal;
    const char* text;
  };
  // The exit code sits in the second byte, so 0x0900 is code 9 while a bare 9 is signal 9; bit
  // 0x80 only adds the core dump.
  const Row rows[] = {
      {"exit_0", 0x0000, 0, std::nullopt, "exit status: 0"},
      {"exit_9", 0x0900, 9, std::nullopt, "exit status: 9"},
      {"exit_255", 0xff00, 255, std::nullopt, "exit status: 255"},
      {"killed", 9, std::nullopt, 9, "signal: 9 (SIGKILL)"},
      {"core_dumped", 0x80 | 11, std::nullopt, 11, "signal: 11 (SIGSEGV) (core dumped)"},
      {"unnamed_signal", 40, std::nullopt, 40, "signal: 40"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ExitStatus status = ExitStatus::from_wait_status(row.wait_status);
    EXPECT_EQ(status.code(), row.code);
    EXPECT_EQ(status.signal(), row.signal);
    // An empty optional never equals 0, so signalled rows expect no success.
    EXPECT_EQ(status.success(), row.code == 0);
    EXPECT_EQ(status.to_string(), row.text);
  }
}

}  // namespace
}  // namespace vesk::platform::process
