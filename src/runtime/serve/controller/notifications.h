#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/task/runtime.h"
#include "runtime/config/vesk_config.h"
#include "runtime/notify/notifier.h"
#include "runtime/notify/notify_event.h"

namespace vesk::runtime::serve::controller {

// The notifier of a serve run, built once and shared by every controller and task: a
// notify::slack::SlackNotifier for the `channel` of `notify.slack` in `project`, the project file
// serve read from `project_dir`. None (null) without a project directory, even when the project
// file serve then read, that of the current directory, has a Slack entry; none when it has no
// Slack entry. The token is not looked at here: a missing one shows when a message is sent.
std::shared_ptr<notify::Notifier> build_notifier(
    const config::VeskConfig& project, const std::optional<std::filesystem::path>& project_dir);

// Posts `event` through `notifier` in a task of its own on `runtime`'s pool for blocking calls and
// returns at once; nobody waits for the task (the runtime joins it when it is dropped, and drops
// it unstarted when it has not begun by then). Without a notifier, nothing. A failure is only
// logged: WARN "notification failed" with the field `error`.
void fire_notify(platform::task::Runtime& runtime, std::shared_ptr<notify::Notifier> notifier,
                 notify::NotifyEvent event);

}  // namespace vesk::runtime::serve::controller
