/*
 * Gives each kind of event its message text and reads the asset name that all kinds share, both by
 * visiting the variant.
 */
#include "runtime/notify/notify_event.h"

#include <fmt/format.h>

namespace vesk::runtime::notify {
namespace {

struct Render {
  std::string operator()(const NotifyEvent::EvaluationFailed& e) const {
    return fmt::format("[vesk] Asset `{}` evaluation failed: {}", e.asset, e.error);
  }
  std::string operator()(const NotifyEvent::Suspended& e) const {
    return fmt::format("[vesk] Asset `{}` suspended: {}", e.asset, e.reason);
  }
  std::string operator()(const NotifyEvent::SyncSkipped& e) const {
    return fmt::format(
        "[vesk] Asset `{}` sync skipped: lock for ref `{}` unavailable after retries", e.asset,
        e.sync_ref);
  }
};

}  // namespace

// The explicit return type keeps this a reference into the event rather than a copy, so it is
// valid only while the event lives unchanged.
const std::string& NotifyEvent::asset() const {
  return std::visit([](const auto& e) -> const std::string& { return e.asset; }, variant);
}

std::string NotifyEvent::text() const { return std::visit(Render{}, variant); }

}  // namespace vesk::runtime::notify
