#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "runtime/log/log_error.h"
#include "runtime/log/log_store.h"

namespace vesk::runtime::log {

// The one writer of a log database for a whole process run (serve and its controllers): callers
// queue their writes, and one thread runs them in the order queued on its own store, committing
// the writes of up to `gather` together in one transaction. Each write stays all or nothing
// on its own (a failing one leaves nothing, the others of its group are kept), and its rows and
// columns are what the store's call writes when called alone.
//
// The database is switched to write-ahead journaling when it can be, so that readers and the
// writer do not wait for each other. A database that another connection holds (SQLite's busy or
// locked error, after the store's busy timeout) is tried again with the same writes until they
// are written; only once close() has begun does a group get one more try before its writes fail.
// Another process that holds the database for long can still cost rows: when more than
// `max_queued` writes wait, the oldest group fails. A write that fails is reported to its
// `on_failure`, on the writer's thread; nothing else is.
//
// Thread-safe: submit from any thread.
class LogWriter {
 public:
  // One write: the store calls that make its rows.
  using Result = std::expected<void, LogError>;
  using Write = std::function<Result(LogStore&)>;
  using OnFailure = std::function<void(const LogError&)>;

  struct Options {
    // How long the thread gathers writes after the first before it begins a transaction. Each
    // commit is forced to the disk, which costs serve more than writing the rows themselves:
    // with 1,000 rows a second, 50 ms makes about 16 commits a second where 5 ms made about 70.
    // Rows that wait here are lost if the process is killed outright (not at a shutdown).
    std::chrono::milliseconds gather{50};
    std::size_t max_queued = 100'000;
  };

  // Starts the thread, which owns `store` from now on.
  explicit LogWriter(LogStore store) : LogWriter(std::move(store), Options{}) {}
  LogWriter(LogStore store, Options options);
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;
  // close(), then the thread ends.
  ~LogWriter();

  void submit(Write write, OnFailure on_failure);

  // Returns once every write submitted before the call is committed or has failed. From now on a
  // busy database gets one more try per group (at most the busy timeout) before its writes fail,
  // so that a shutdown does not wait on another process for long. Writes submitted later are
  // still taken, under the same rule.
  void close();

 private:
  struct Job {
    Write write;
    OnFailure on_failure;
  };
  // What a try at a group ended with: committed, with the failures of single writes; or not at
  // all, with the error that ended it.
  struct GroupOutcome {
    std::optional<LogError> group_error;
    std::vector<std::optional<LogError>> failures;
  };

  void run();
  void write_group(std::vector<Job>& group);
  GroupOutcome try_group(std::vector<Job>& group);

  LogStore store_;  // used on the thread alone
  Options options_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> queue_;
  std::uint64_t submitted_ = 0;  // counts of writes, for close()
  std::uint64_t done_ = 0;
  bool closing_ = false;
  bool stopping_ = false;
  std::jthread thread_;  // last, so that it starts after and ends before the rest
};

}  // namespace vesk::runtime::log
