/*
 * Suspends compiled assets by writing one record for each that has none. The names are resolved
 * before the store is touched, then each is checked and written in turn. Because existing records
 * are skipped, a call repeated after a storage failure picks up with the assets still lacking one.
 */
#include "runtime/serve/halt.h"

#include <optional>
#include <utility>

#include "platform/time/format_time.h"
#include "runtime/compile/load_compiled.h"
#include "runtime/config/state_layout.h"
#include "runtime/storage/local/local_suspended_store.h"
#include "runtime/storage/suspended_info.h"

namespace vesk::runtime::serve {

std::expected<std::vector<std::string>, ServeError> halt(const std::filesystem::path& target_dir,
                                                         std::string_view reason,
                                                         const std::filesystem::path& vesk_dir,
                                                         const platform::time::Clock& clock) {
  auto names = compile::resolve_compiled_asset_names(target_dir, {}, {});
  if (!names) return std::unexpected(ServeError{ServeError::Compile{std::move(names.error())}});
  const storage::local::LocalSuspendedStore store(vesk_dir / config::suspensions_dir);
  // Formatted once before the loop, so a long run still stamps its records alike.
  const std::string suspended_at = platform::time::format_utc_timestamp(clock.now());

  std::vector<std::string> halted;
  for (std::string& name : *names) {
    auto exists = store.exists(name);
    // An error here or at the write also discards `halted`, so the caller does not learn which
    // records this call had already written.
    if (!exists) return std::unexpected(ServeError{ServeError::Storage{std::move(exists.error())}});
    // The first suspension keeps its reason and time: serve's own, or an earlier halt's.
    if (*exists) continue;
    const storage::SuspendedInfo info{.asset_name = name,
                                      .reason = std::string(reason),
                                      .suspended_at = suspended_at,
                                      .execution_id = std::nullopt};
    if (auto written = store.write(info); !written) {
      return std::unexpected(ServeError{ServeError::Storage{std::move(written.error())}});
    }
    // The name is moved out only after its record, which holds a copy, has been written.
    halted.push_back(std::move(name));
  }
  return halted;
}

}  // namespace vesk::runtime::serve
