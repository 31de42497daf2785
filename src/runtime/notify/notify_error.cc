/*
 * Renders a notification error as one line of text, by visiting whichever alternative it holds.
 */
#include "runtime/notify/notify_error.h"

#include <fmt/format.h>

namespace vesk::runtime::notify {
namespace {

// One overload per alternative: std::visit does not compile if a new alternative lacks its own.
struct Render {
  std::string operator()(const NotifyError::Http& e) const {
    return fmt::format("http error: {}", e.message);
  }
  std::string operator()(const NotifyError::MissingToken&) const {
    return "SLACK_BOT_TOKEN environment variable not set";
  }
  std::string operator()(const NotifyError::SlackApi& e) const {
    return fmt::format("slack api error: {}", e.error);
  }
};

}  // namespace

std::string NotifyError::to_string() const { return std::visit(Render{}, variant); }

}  // namespace vesk::runtime::notify
