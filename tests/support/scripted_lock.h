#pragma once

#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/storage/lock/lock_info.h"
#include "runtime/storage/lock/sync_lock.h"
#include "runtime/storage/storage_error.h"

namespace vesk::test_support {

// A sync lock whose acquire answers as the test scripts it (the last answer repeats), recording
// every call ("acquire {name} {ttl} {holder}", "release {name} {holder}"); `on_acquire`, when
// set, runs before each answer. Release always succeeds.
class ScriptedLock final : public runtime::storage::lock::SyncLock {
 public:
  using Answer = std::expected<bool, runtime::storage::StorageError>;

  explicit ScriptedLock(std::deque<Answer> answers, std::function<void()> on_acquire = {})
      : on_acquire_(std::move(on_acquire)), answers_(std::move(answers)) {}

  Answer acquire(std::string_view name, runtime::storage::lock::LockTtl ttl,
                 std::string_view execution_id) const override {
    if (on_acquire_) on_acquire_();
    std::lock_guard lock(mu_);
    calls_.push_back("acquire " + std::string(name) + " " + std::to_string(ttl.count()) + " " +
                     std::string(execution_id));
    auto answer = answers_.front();
    if (answers_.size() > 1) answers_.pop_front();
    return answer;
  }
  std::expected<void, runtime::storage::StorageError> release(
      std::string_view name, std::string_view execution_id) const override {
    std::lock_guard lock(mu_);
    calls_.push_back("release " + std::string(name) + " " + std::string(execution_id));
    return {};
  }
  std::string address(std::string_view name) const override {
    return "scripted/" + std::string(name) + ".lock";
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  const std::function<void()> on_acquire_;
  mutable std::mutex mu_;
  mutable std::deque<Answer> answers_;      // guarded by mu_
  mutable std::vector<std::string> calls_;  // guarded by mu_
};

}  // namespace vesk::test_support
