/*
 * Tests how a notifier is chosen from the project's config and how a notification is sent in the
 * background. The first part loads real config files and looks at the type and channel of what is
 * built. The second sends through a notifier with two latches, one telling that the task is inside
 * notify and one holding it there, so the order of events is fixed without sleeping. Destroying
 * the runtime waits for the task, and the results are read after that.
 */
#include "runtime/serve/controller/notifications.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/log/filter.h"
#include "platform/log/logger.h"
#include "platform/task/runtime.h"
#include "runtime/config/load_config.h"
#include "runtime/notify/slack/slack_notifier.h"
#include "support/temp_dir.h"

namespace vesk::runtime::serve::controller {
namespace {

namespace fs = std::filesystem;
using notify::NotifyError;
using notify::NotifyEvent;

TEST(BuildNotifier, OnlyAProjectDirectoryWhoseFileHasASlackChannelMakesOne) {
  const test_support::TempDir dir;
  struct Row {
    const char* name;
    std::optional<fs::path> project_dir;
    const char* file;  // nullptr: no "vesk.yaml"
    std::optional<std::string> channel;
  };
  const Row rows[] = {
      // Serve then read the current directory's project file: its Slack entry is not used.
      {"no_project_dir", std::nullopt, "notify: {slack: {channel: '#alerts'}}\n", std::nullopt},
      {"no_project_file", dir.path() / "none", nullptr, std::nullopt},
      {"no_notify", dir.path() / "plain", "lockRetryMaxAttempts: 2\n", std::nullopt},
      {"notify_without_slack", dir.path() / "empty", "notify: {}\n", std::nullopt},
      {"slack", dir.path() / "slack", "notify: {slack: {channel: '#alerts'}}\n", "#alerts"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path file_dir = dir.path() / row.name;
    fs::create_directories(file_dir);
    // The file goes into a directory named after the row and the config is loaded from there,
    // whatever project_dir says.
    if (row.file != nullptr) dir.write((file_dir.filename() / "vesk.yaml").string(), row.file);
    const auto project = config::load_config(file_dir);
    ASSERT_TRUE(project) << project.error().to_string();
    const std::shared_ptr<notify::Notifier> notifier = build_notifier(*project, row.project_dir);
    // A cast of a null pointer gives null, so a row without a notifier compares as no channel.
    const auto* slack = dynamic_cast<const notify::slack::SlackNotifier*>(notifier.get());
    EXPECT_EQ(slack ? std::optional(slack->channel()) : std::nullopt, row.channel);
  }
}

// A notifier that counts down `entered`, then waits for `release` before it answers `answer`,
// recording its events' texts.
class GatedNotifier final : public notify::Notifier {
 public:
  explicit GatedNotifier(std::expected<void, NotifyError> answer) : answer_(answer) {}

  std::expected<void, NotifyError> notify(const NotifyEvent& event) override {
    entered.count_down();
    // Waits before taking the lock: the test calls texts() while the task is held here, and would
    // block forever if the task already owned mu_.
    release.wait();
    std::lock_guard lock(mu_);
    texts_.push_back(event.text());
    return answer_;
  }
  std::vector<std::string> texts() const {
    std::lock_guard lock(mu_);
    return texts_;
  }

  // Each latch counts from one, and counting below zero is undefined, so an instance can take a
  // single notify call.
  std::latch entered{1};
  std::latch release{1};

 private:
  const std::expected<void, NotifyError> answer_;
  mutable std::mutex mu_;
  std::vector<std::string> texts_;  // guarded by mu_
};

TEST(FireNotify, ReturnsBeforeTheNotificationIsSent) {
  auto notifier = std::make_shared<GatedNotifier>(std::expected<void, NotifyError>{});
  {
    auto runtime = platform::task::Runtime::build({.worker_threads = 1}).value();
    fire_notify(*runtime, notifier, NotifyEvent{NotifyEvent::Suspended{"orders", "manual"}});
    // Without this wait the empty list below could just mean that the task had not begun.
    notifier->entered.wait();
    EXPECT_TRUE(notifier->texts().empty());
    notifier->release.count_down();
  }  // the runtime joins the notification's task
  EXPECT_EQ(notifier->texts(), std::vector<std::string>{"[vesk] Asset `orders` suspended: manual"});
}

TEST(FireNotify, AFailureIsOnlyLogged) {
  // The gate is opened beforehand, so notify answers at once with its error. The wait for entered
  // makes sure the task has started, and leaving the runtime's scope lets it finish, so the
  // warning is written before _Exit ends the child.
  EXPECT_EXIT(
      {
        platform::log::install(platform::log::Filter(), false);
        auto notifier = std::make_shared<GatedNotifier>(
            std::unexpected(NotifyError{NotifyError::SlackApi{"channel_not_found"}}));
        notifier->release.count_down();
        {
          auto runtime = platform::task::Runtime::build({.worker_threads = 1}).value();
          fire_notify(*runtime, notifier,
                      NotifyEvent{NotifyEvent::EvaluationFailed{"orders", "boom"}});
          notifier->entered.wait();
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0),
      "WARN notification failed error=slack api error: channel_not_found\n$");
}

}  // namespace
}  // namespace vesk::runtime::serve::controller
