#include "runtime/log/log_writer.h"

#include <iterator>
#include <optional>
#include <utility>
#include <variant>

namespace vesk::runtime::log {
namespace {

bool is_busy(const LogError& error) {
  const auto* sqlite = std::get_if<LogError::Sqlite>(&error.variant);
  return sqlite != nullptr && platform::sqlite::is_busy(sqlite->error);
}

LogError sqlite_error(platform::sqlite::SqliteError error) {
  return LogError{LogError::Sqlite{std::move(error)}};
}

// The pause between two tries at a busy database (each try already waited the busy timeout).
constexpr std::chrono::milliseconds retry_pause{50};

}  // namespace

LogWriter::LogWriter(LogStore store, Options options)
    : store_(std::move(store)), options_(options) {
  // Readers (an export, a status call) then never hold the writer up, nor it them. A database
  // that cannot switch now (another connection holds it) keeps its journal: rows are written
  // all the same.
  (void)store_.database().execute_batch("PRAGMA journal_mode=WAL");
  thread_ = std::jthread([this] { run(); });
}

LogWriter::~LogWriter() {
  close();
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void LogWriter::submit(Write write, OnFailure on_failure) {
  bool was_idle = false;
  {
    const std::lock_guard lock(mutex_);
    was_idle = queue_.empty();
    queue_.push_back(Job{std::move(write), std::move(on_failure)});
    ++submitted_;
  }
  // Only the thread waits for a first write; one gathering more takes them all when it wakes.
  if (was_idle) changed_.notify_all();
}

void LogWriter::close() {
  std::unique_lock lock(mutex_);
  closing_ = true;
  const std::uint64_t target = submitted_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return done_ >= target; });
}

void LogWriter::run() {
  for (;;) {
    std::vector<Job> group;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !queue_.empty() || stopping_; });
      if (queue_.empty()) return;
      if (!closing_ && options_.gather.count() > 0) {
        changed_.wait_for(lock, options_.gather, [&] { return closing_ || stopping_; });
      }
      group.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
      queue_.clear();
    }
    write_group(group);
    {
      const std::lock_guard lock(mutex_);
      done_ += group.size();
    }
    changed_.notify_all();
  }
}

void LogWriter::write_group(std::vector<Job>& group) {
  for (;;) {
    bool final_try = false;
    {
      const std::lock_guard lock(mutex_);
      final_try = closing_;
    }
    GroupOutcome outcome = try_group(group);
    if (!outcome.group_error) {
      for (std::size_t i = 0; i < group.size(); ++i) {
        if (outcome.failures[i] && group[i].on_failure) group[i].on_failure(*outcome.failures[i]);
      }
      return;
    }
    bool give_up = final_try || !is_busy(*outcome.group_error);
    if (!give_up) {
      std::unique_lock lock(mutex_);
      give_up = queue_.size() + group.size() > options_.max_queued;
      if (!give_up) changed_.wait_for(lock, retry_pause, [&] { return closing_; });
    }
    if (give_up) {
      for (Job& job : group) {
        if (job.on_failure) job.on_failure(*outcome.group_error);
      }
      return;
    }
  }
}

LogWriter::GroupOutcome LogWriter::try_group(std::vector<Job>& group) {
  platform::sqlite::Database& database = store_.database();
  // The write lock is taken at the start, so that the writes themselves never find it held.
  if (auto begun = database.execute_kept("BEGIN IMMEDIATE"); !begun) {
    return GroupOutcome{sqlite_error(std::move(begun.error())), {}};
  }
  auto abandon = [&](LogError error) {
    if (database.in_transaction()) (void)database.execute_batch("ROLLBACK");
    return GroupOutcome{std::move(error), {}};
  };
  std::vector<std::optional<LogError>> failures(group.size());
  for (std::size_t i = 0; i < group.size(); ++i) {
    // Each write in a savepoint of its own: one that fails takes back its own rows only.
    if (auto begun = database.execute_kept("SAVEPOINT write"); !begun) {
      return abandon(sqlite_error(std::move(begun.error())));
    }
    auto written = group[i].write(store_);
    if (written) {
      if (auto released = database.execute_kept("RELEASE write"); !released) {
        return abandon(sqlite_error(std::move(released.error())));
      }
      continue;
    }
    // A busy database, or an error after which the library rolled the whole transaction back,
    // ends the group: every write of it is tried again or fails.
    if (is_busy(written.error()) || !database.in_transaction()) {
      return abandon(std::move(written.error()));
    }
    if (auto undone = database.execute_batch("ROLLBACK TO write; RELEASE write"); !undone) {
      return abandon(sqlite_error(std::move(undone.error())));
    }
    failures[i] = std::move(written.error());
  }
  if (auto committed = database.execute_kept("COMMIT"); !committed) {
    return abandon(sqlite_error(std::move(committed.error())));
  }
  return GroupOutcome{std::nullopt, std::move(failures)};
}

}  // namespace vesk::runtime::log
