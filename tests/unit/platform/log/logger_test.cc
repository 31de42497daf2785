/*
 * Checks the way of an event from a call to the bytes that reach a file descriptor. The Output
 * tests write to a temporary file and read it back, covering field formatting, filtering before
 * any formatting, and whole lines under many threads. The install tests use the process-wide
 * logger, so they run in child processes and match what the child leaves on standard error.
 */
#include "platform/log/logger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace vesk::platform::log {
namespace {

// An anonymous temporary file that an Output writes to.
class CapturedFile {
 public:
  CapturedFile() : file_(std::tmpfile()) {}
  // Closing a tmpfile also deletes it, so an Output must not write to the descriptor after this.
  ~CapturedFile() { std::fclose(file_); }
  int fd() const { return fileno(file_); }
  std::string text() const {
    std::string out;
    char buffer[4096];
    off_t offset = 0;
    while (true) {
      // pread takes its own offset and leaves the file position alone, so reading the text does
      // not disturb where the Output writes next.
      const ssize_t n = ::pread(fd(), buffer, sizeof buffer, offset);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
      offset += n;
    }
    return out;
  }

 private:
  std::FILE* file_;
};

// The line without its timestamp, which the line tests cover.
std::string without_time(const std::string& line) {
  return std::regex_replace(line, std::regex(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z )"), "");
}

// Counts how often its text is asked for. The count sits behind a pointer because to_string is
// const and the test reads it from outside.
struct CountingError {
  int* calls;
  std::string to_string() const {
    ++*calls;
    return "connection error: refused";
  }
};

TEST(Output, WritesFieldsInTheirDisplayForm) {
  CapturedFile file;
  Output output(Filter(), false, file.fd());
  int calls = 0;
  const std::string table = "sync_logs";
  const std::filesystem::path path = "/tmp/vesk-export/sync_logs.jsonl";
  const int rows = -1;
  const bool ok = true;
  const std::error_code os_error = std::make_error_code(std::errc::permission_denied);
  const CountingError error{&calls};
  // A Field refers to its value, so every value here is a named one that outlives the array.
  const Field fields[] = {{"table", table}, {"rows", rows},   {"ok", ok},         {"path", path},
                          {"os", os_error}, {"error", error}, {"literal", "text"}};
  output.write(Level::warn, "vesk_core::runtime::export", "export failed", fields);
  EXPECT_EQ(without_time(file.text()),
            " WARN export failed table=sync_logs rows=-1 ok=true "
            "path=/tmp/vesk-export/sync_logs.jsonl os=Permission denied (os error 13) "
            "error=connection error: refused literal=text\n");
  // The error's text was made exactly once for the one line written.
  EXPECT_EQ(calls, 1);
}

TEST(Output, FormatsNothingForAFilteredEvent) {
  CapturedFile file;
  Output output(Filter(), false, file.fd());
  int calls = 0;
  const CountingError error{&calls};
  const Field fields[] = {{"error", error}};
  // The default filter starts at warn, so this info event is dropped. A count of zero shows that
  // the fields of a hidden event are not even turned into text.
  output.write(Level::info, "vesk_core::runtime::serve", "progress", fields);
  EXPECT_EQ(file.text(), "");
  EXPECT_EQ(calls, 0);
}

TEST(Output, LinesOfManyThreadsStayWhole) {
  CapturedFile file;
  Output output(Filter(), false, file.fd());
  const std::string payload(3000, 'x');  // long enough for a torn write to show
  {
    // The scope ends before the file is read, since the jthreads join when the vector is
    // destroyed.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      // The thread number is captured by value because the loop goes on changing its own t.
      threads.emplace_back([&, t] {
        for (int i = 0; i < 50; ++i) {
          const Field fields[] = {{"thread", t}, {"payload", payload}};  // both outlive it
          output.write(Level::error, "vesk_core", "event", fields);
        }
      });
    }
  }
  std::istringstream lines(file.text());
  std::string line;
  int count = 0;
  // Two lines mixed together would break the run of exactly 3000 x or the text before it.
  const std::regex whole(R"(^\S+ ERROR event thread=\d payload=x{3000}$)");
  while (std::getline(lines, line)) {
    ++count;
    ASSERT_TRUE(std::regex_match(line, whole)) << line.substr(0, 80);
  }
  // 8 threads times 50 events; a lost line would change the count.
  EXPECT_EQ(count, 400);
}

// Installation is once per process, so each case runs in a child process of its own.
TEST(InstallDeathTest, EventsBeforeInstallationAreDropped) {
  // The pattern is anchored at both ends and allows one newline, so a line for "too early" would
  // make it fail. std::_Exit flushes no stdio buffers, so the line must have been written by then.
  EXPECT_EXIT(
      {
        warn("vesk_core::test", "too early");
        install(Filter(), false);
        warn("vesk_core::test", "in time", {{"n", 2}});
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "^[^\n]+  WARN in time n=2\n$");
}

TEST(InstallDeathTest, FirstInstallationStays) {
  // The second install returns false and its trace filter is not used: the info event stays
  // hidden, and the one line printed reports both results.
  EXPECT_EXIT(
      {
        const bool first = install(*parse_filter("error"), false);
        const bool second = install(*parse_filter("trace"), false);
        info("vesk_core::test", "hidden");
        error("vesk_core::test", fmt::format("first={} second={}", first, second));
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "^[^\n]+ ERROR first=true second=false\n$");
}

}  // namespace
}  // namespace vesk::platform::log
