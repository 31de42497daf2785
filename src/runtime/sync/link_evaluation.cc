#include "runtime/sync/link_evaluation.h"

#include <expected>
#include <utility>

#include "platform/log/logger.h"

namespace vesk::runtime::sync {
namespace {

namespace logging = platform::log;

constexpr std::string_view kLogTarget = "vesk_core::runtime::sync";

constexpr std::string_view kInsertLink =
    "INSERT INTO sync_evaluations (execution_id, evaluation_id)\n"
    "             VALUES (?1, ?2)";

std::expected<void, platform::sqlite::SqliteError> insert_link(log::LogStore& store,
                                                               std::string_view execution_id,
                                                               std::string_view evaluation_id) {
  auto statement = store.database().prepare(kInsertLink);
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto bound = statement->bind_text(1, execution_id); !bound) return bound;
  if (auto bound = statement->bind_text(2, evaluation_id); !bound) return bound;
  return statement->run();
}

}  // namespace

void link_evaluation(log::LogStore* log_store, std::string_view execution_id,
                     const std::optional<std::string>& evaluation_id) {
  if (log_store == nullptr || !evaluation_id) return;
  auto linked = insert_link(*log_store, execution_id, *evaluation_id);
  if (!linked) {
    const log::LogError error{log::LogError::Sqlite{std::move(linked.error())}};
    logging::warn(kLogTarget, "failed to link evaluation to execution", {{"error", error}});
  }
}

}  // namespace vesk::runtime::sync
