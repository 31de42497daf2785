/*
 * Ties a sync's execution to an evaluation in the log store on a best-effort basis: nothing is
 * returned, so the caller cannot make the sync's outcome depend on the link.
 */
#include "runtime/sync/link_evaluation.h"

#include <expected>
#include <utility>

#include "platform/log/logger.h"

namespace vesk::runtime::sync {
namespace {

namespace logging = platform::log;

constexpr std::string_view kLogTarget = "vesk_core::runtime::sync";

}  // namespace

void link_evaluation(log::LogStore* log_store, std::string_view execution_id,
                     const std::optional<std::string>& evaluation_id) {
  // An evaluation that was not logged carries no id, so there is nothing to link.
  if (log_store == nullptr || !evaluation_id) return;
  auto linked = log_store->link_evaluation(execution_id, *evaluation_id);
  if (!linked) {
    logging::warn(kLogTarget, "failed to link evaluation to execution",
                  {{"error", linked.error()}});
  }
}

}  // namespace vesk::runtime::sync
