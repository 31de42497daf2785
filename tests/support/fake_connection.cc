/*
 * Answers warehouse calls from queues filled by the test and records what was asked. The
 * operations meet in next(), which records the call, may hold it at the gate, and only then takes
 * an answer. One mutex guards the queues, the records and the gate, and one condition variable
 * announces changes to the recorded calls, the gate and the count of blocked calls. A test can
 * therefore close the gate, wait for a call to be recorded, and open the gate again.
 */
#include "support/fake_connection.h"

#include <fmt/format.h>

#include <utility>

#include "platform/os/read_file.h"

namespace vesk::test_support {

// The dialect is kept by reference, so it must outlive the connection.
FakeConnection::FakeConnection(const runtime::warehouse::SqlDialect& dialect,
                               std::optional<std::size_t> max_concurrency)
    : dialect_(dialect), max_concurrency_(max_concurrency) {}

FakeConnection::~FakeConnection() {
  std::unique_lock lock(mu_);
  gate_open_ = true;
  changed_.notify_all();
  // A blocking call still holds mu_ when it lowers in_progress_, so this wait cannot finish until
  // that call has taken its answer and released the lock. Calls that do not block are not counted
  // here.
  changed_.wait(lock, [this] { return in_progress_ == 0; });
}

std::unexpected<FakeConnection::ConnectionError> FakeConnection::query_failed(std::string detail) {
  return std::unexpected(ConnectionError{ConnectionError::QueryFailed{std::move(detail)}});
}

void FakeConnection::answer_scalar(std::expected<nlohmann::json, ConnectionError> answer) {
  std::lock_guard lock(mu_);
  scalars_.push_back(std::move(answer));
}
void FakeConnection::answer_freshness_sql(std::expected<std::string, ConnectionError> answer) {
  std::lock_guard lock(mu_);
  freshness_.push_back(std::move(answer));
}
void FakeConnection::answer_execute_sql(std::expected<void, ConnectionError> answer) {
  std::lock_guard lock(mu_);
  executes_.push_back(std::move(answer));
}
void FakeConnection::answer_load_jsonl(std::expected<void, ConnectionError> answer) {
  std::lock_guard lock(mu_);
  loads_.push_back(std::move(answer));
}
void FakeConnection::answer_rows(
    std::expected<std::vector<nlohmann::json>, ConnectionError> answer) {
  std::lock_guard lock(mu_);
  rows_.push_back(std::move(answer));
}

void FakeConnection::close_gate() {
  std::lock_guard lock(mu_);
  gate_open_ = false;
}
void FakeConnection::open_gate() {
  std::lock_guard lock(mu_);
  gate_open_ = true;
  changed_.notify_all();
}

std::vector<FakeConnection::Call> FakeConnection::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::vector<std::string> FakeConnection::loaded_files() const {
  std::lock_guard lock(mu_);
  return loaded_files_;
}

std::vector<std::vector<runtime::warehouse::TableColumn>> FakeConnection::loaded_columns() const {
  std::lock_guard lock(mu_);
  return loaded_columns_;
}

// The count covers calls since construction, so this returns at once when enough were recorded
// earlier.
bool FakeConnection::wait_for_calls(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, limit, [&] { return calls_.size() >= count; });
}

template <class Answer>
Answer FakeConnection::next(std::deque<Answer>& queue, Call call, bool blocking) const {
  std::unique_lock lock(mu_);
  // The name is copied first because the call is moved into the record, and the failure text below
  // still needs it.
  const std::string operation = call.operation;
  calls_.push_back(std::move(call));
  // This wakes wait_for_calls before the gate is reached, so a test can see a call that is still
  // held there.
  changed_.notify_all();
  if (blocking) {
    ++in_progress_;
    changed_.wait(lock, [this] { return gate_open_; });
    --in_progress_;
    // The destructor may be waiting for the count to reach zero.
    changed_.notify_all();
  }
  // The queue is examined after the gate, so an answer queued while the call was held is still
  // used.
  if (queue.empty()) return query_failed(fmt::format("no scripted answer for {}", operation));
  Answer answer = std::move(queue.front());
  queue.pop_front();
  return answer;
}

std::expected<nlohmann::json, FakeConnection::ConnectionError> FakeConnection::query_scalar(
    const std::string& sql) const {
  return next(scalars_, Call{"query_scalar", {sql}}, true);
}

std::expected<std::string, FakeConnection::ConnectionError> FakeConnection::freshness_sql(
    const std::string& table, const std::optional<std::string>& column) const {
  Call call{"freshness_sql", {table}};
  if (column) call.arguments.push_back(*column);
  // With false, a closed gate does not hold this call.
  return next(freshness_, std::move(call), false);
}

std::expected<void, FakeConnection::ConnectionError> FakeConnection::execute_sql(
    const std::string& sql) const {
  return next(executes_, Call{"execute_sql", {sql}}, true);
}

std::expected<void, FakeConnection::ConnectionError> FakeConnection::load_jsonl(
    const std::string& dataset, const std::string& table,
    std::span<const runtime::warehouse::TableColumn> columns,
    const std::filesystem::path& file) const {
  {
    // The file is read before the gate can hold the call, and outside the lock so that other
    // threads are not kept waiting. The block ends before next() because that locks mu_ again, and
    // the mutex is not recursive.
    auto bytes = platform::os::read_file(file);
    std::lock_guard lock(mu_);
    loaded_files_.push_back(bytes ? std::move(*bytes) : std::string());
    loaded_columns_.emplace_back(columns.begin(), columns.end());
  }
  return next(loads_, Call{"load_jsonl", {dataset, table, file.string()}}, true);
}

std::expected<std::vector<nlohmann::json>, FakeConnection::ConnectionError>
FakeConnection::query_rows(const std::string& sql) const {
  // The choice is made under the lock, which is released before either path below, since both lock
  // mu_ themselves. Without a scripted answer the query_rows call is recorded here, ahead of
  // whatever query_scalar records; with one, next() records it.
  bool scripted;
  {
    std::lock_guard lock(mu_);
    scripted = !rows_.empty();
    if (!scripted) {
      calls_.push_back(Call{"query_rows", {sql}});
      changed_.notify_all();
    }
  }
  // Nothing scripted: the interface's own answer, through query_scalar (recorded and gated there).
  if (!scripted) return Connection::query_rows(sql);
  return next(rows_, Call{"query_rows", {sql}}, true);
}

}  // namespace vesk::test_support
