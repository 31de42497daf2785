/*
 * Runs write_all() on real pipes: first while a reader thread drains the pipe and keeps signalling
 * the writing thread, then on a descriptor that cannot be written.
 */
#include "platform/os/write_all.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstddef>
#include <string>
#include <system_error>
#include <thread>

#include "platform/os/unique_fd.h"

namespace vesk::platform::os {
namespace {

// An empty handler is enough: a caught signal interrupts a blocked write, whereas an ignored one
// would not and the default action of SIGUSR1 would end the process.
extern "C" void note_signal(int) {}

// A pipe takes far less than the bytes at once, and a signal without SA_RESTART breaks off the
// blocked write: part written, or nothing and EINTR. Every byte still arrives, once and in order.
TEST(WriteAll, WritesEverythingThroughPartialAndInterruptedWrites) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  std::string bytes(4 << 20, '\0');
  // The pattern repeats every 251 bytes, so a chunk lost or repeated at a power-of-two size shifts
  // it and shows in the comparison.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);

  struct sigaction action {};
  action.sa_handler = note_signal;
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

  const pthread_t writer = ::pthread_self();
  std::atomic<bool> writing{true};
  std::string received;
  std::thread reader([&] {
    char buffer[16 * 1024];
    for (;;) {
      if (writing.load()) ::pthread_kill(writer, SIGUSR1);
      const ssize_t count = ::read(read_end.get(), buffer, sizeof buffer);
      if (count == 0) break;
      if (count > 0) received.append(buffer, static_cast<std::size_t>(count));
    }
  });
  const auto written = write_all(write_end.get(), bytes);
  writing.store(false);
  // The reader leaves its loop only at end of file, which needs the write end closed; otherwise
  // join() would never return.
  write_end.reset();
  reader.join();
  ::sigaction(SIGUSR1, &previous, nullptr);

  EXPECT_TRUE(written.has_value()) << written.error().message();
  EXPECT_EQ(received.size(), bytes.size());
  EXPECT_TRUE(received == bytes);
}

TEST(WriteAll, FailsWithTheErrorOfTheWrite) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  // The read end is open but not for writing, hence EBADF.
  const auto written = write_all(read_end.get(), "bytes");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), std::error_code(EBADF, std::generic_category()));
}

}  // namespace
}  // namespace vesk::platform::os
