#include "platform/os/sigint_listener.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <stop_token>
#include <thread>

namespace vesk::platform::os {
namespace {

std::atomic<int> g_previous_calls{0};
std::atomic<int> g_previous_terms{0};
void previous_handler(int signal_number) {
  (signal_number == SIGTERM ? g_previous_terms : g_previous_calls).fetch_add(1);
}

// Sends `signal_number` to this process with the given si_code, as the terminal (SI_KERNEL) or
// kill (SI_USER) would; a process may queue any code to itself.
void send_signal(int signal_number, int code) {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  info.si_signo = signal_number;
  info.si_code = code;
  info.si_pid = ::getpid();
  info.si_uid = ::getuid();
  ASSERT_EQ(::syscall(SYS_rt_sigqueueinfo, ::getpid(), signal_number, &info), 0);
}
void send_sigint(int code) { send_signal(SIGINT, code); }

// Installs `previous_handler` for SIGINT and SIGTERM for the test and puts the original actions
// back afterwards.
class SigintListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    struct sigaction action {};
    action.sa_handler = previous_handler;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGINT, &action, &original_), 0);
    ASSERT_EQ(::sigaction(SIGTERM, &action, &original_term_), 0);
    g_previous_calls = 0;
    g_previous_terms = 0;
  }
  void TearDown() override {
    ::sigaction(SIGINT, &original_, nullptr);
    ::sigaction(SIGTERM, &original_term_, nullptr);
  }

  // Waits (without a time limit) until the listener has counted `n` signals.
  static void wait_for_count(const SigintListener& listener, std::uint64_t n) {
    while (listener.count() < n) std::this_thread::yield();
  }

  struct sigaction original_ {};
  struct sigaction original_term_ {};
};

std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

TEST_F(SigintListenerTest, CountsSignalsAndTellsTheTerminalsApart) {
  const std::size_t descriptors = open_descriptors();
  auto listener = SigintListener::install();
  ASSERT_TRUE(listener) << listener.error().message();
  auto counter = (*listener)->terminal_counter();

  send_sigint(SI_USER);
  ASSERT_TRUE((*listener)->wait());
  wait_for_count(**listener, 1);
  EXPECT_EQ((*listener)->terminal_count(), 0U);

  send_sigint(SI_KERNEL);
  send_sigint(SI_KERNEL);
  wait_for_count(**listener, 3);
  EXPECT_EQ((*listener)->terminal_count(), 2U);

  // A SIGTERM is a stop sent to the process alone, whatever its code says.
  send_signal(SIGTERM, SI_USER);
  send_signal(SIGTERM, SI_KERNEL);
  wait_for_count(**listener, 5);
  EXPECT_EQ((*listener)->terminal_count(), 2U);
  EXPECT_EQ((*listener)->first_signal(), SIGINT);  // the first one stays the first
  EXPECT_EQ(g_previous_calls.load(), 0);           // the host's handlers saw none of them
  EXPECT_EQ(g_previous_terms.load(), 0);

  listener->reset();
  EXPECT_EQ(counter->load(), 2U);  // the shared counter outlives the listener
  EXPECT_EQ(open_descriptors(), descriptors);
}

TEST_F(SigintListenerTest, RestoresThePreviousActionAndAllowsANewListener) {
  {
    auto listener = SigintListener::install();
    ASSERT_TRUE(listener);
    auto second = SigintListener::install();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), std::make_error_code(std::errc::device_or_resource_busy));
  }
  for (const int signal_number : {SIGINT, SIGTERM}) {
    struct sigaction current {};
    ASSERT_EQ(::sigaction(signal_number, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, &previous_handler) << signal_number;
  }
  send_sigint(SI_USER);
  send_signal(SIGTERM, SI_USER);
  while (g_previous_calls.load() == 0 || g_previous_terms.load() == 0) std::this_thread::yield();

  auto again = SigintListener::install();
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->count(), 0U);
  EXPECT_EQ((*again)->first_signal(), 0);
  send_signal(SIGTERM, SI_USER);
  send_sigint(SI_USER);
  wait_for_count(**again, 2);
  EXPECT_EQ((*again)->first_signal(), SIGTERM);
}

// Only a SIGINT from the terminal is handed on, once each, however many come together.
TEST_F(SigintListenerTest, HandsOnEachSigintFromTheTerminal) {
  std::atomic<int> handed{0};
  auto listener = SigintListener::install([&] { handed.fetch_add(1); });
  ASSERT_TRUE(listener);
  send_sigint(SI_USER);
  send_signal(SIGTERM, SI_USER);
  send_sigint(SI_KERNEL);
  send_sigint(SI_KERNEL);
  wait_for_count(**listener, 4);
  listener->reset();  // ends the reading thread: every call it makes is made
  EXPECT_EQ(handed.load(), 2);
}

TEST_F(SigintListenerTest, WaitEndsOnStop) {
  auto listener = SigintListener::install();
  ASSERT_TRUE(listener);
  std::stop_source stop;
  std::thread stopper([&] { stop.request_stop(); });
  EXPECT_FALSE((*listener)->wait(stop.get_token()));
  stopper.join();
}

}  // namespace
}  // namespace vesk::platform::os
