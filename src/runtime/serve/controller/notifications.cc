/*
 * Builds the Slack notifier that a run shares and sends each event through it from a task on the
 * blocking pool, so the calling thread does not wait for the send.
 */
#include "runtime/serve/controller/notifications.h"

#include <string_view>
#include <utility>

#include "platform/log/logger.h"
#include "runtime/notify/slack/slack_notifier.h"

namespace vesk::runtime::serve::controller {
namespace {

constexpr std::string_view log_target = "vesk_core::runtime::serve::controller";

}  // namespace

std::shared_ptr<notify::Notifier> build_notifier(
    const config::VeskConfig& project, const std::optional<std::filesystem::path>& project_dir) {
  // The null returned here is a normal value: fire_notify accepts it and sends nothing.
  if (!project_dir || !project.notify.slack) return nullptr;
  return std::make_shared<notify::slack::SlackNotifier>(project.notify.slack->channel);
}

void fire_notify(platform::task::Runtime& runtime, std::shared_ptr<notify::Notifier> notifier,
                 notify::NotifyEvent event) {
  // Checked before the spawn, so a run without a notifier takes no pool task.
  if (!notifier) return;
  // The task owns its share of the notifier and its event: it may outlive the caller.
  runtime.spawn_blocking([notifier = std::move(notifier), event = std::move(event)] {
    auto sent = notifier->notify(event);
    if (!sent) platform::log::warn(log_target, "notification failed", {{"error", sent.error()}});
  });
}

}  // namespace vesk::runtime::serve::controller
