#include <expected>
#include <stop_token>
#include <string>
#include <utility>

#include "interface/inspect/list_inspections.h"
#include "interface/py/host_functions.h"
#include "interface/py/host_interrupt.h"
#include "interface/py/path_argument.h"
#include "interface/py/runtimes.h"
#include "platform/process/host_interrupts.h"

namespace vesk::interface::py {

// The asset's recent inspection records as compact JSON. With `target_dir` the records without
// jobs get them from the warehouse first, on the shared runtime while the calling thread waits;
// that never fails the call, but Ctrl-C ends its query under way and starts no other (see
// run_passing_interrupts), and KeyboardInterrupt rises once it has ended. Without it neither
// "defaultTimeout" is read nor the shared runtime built.
HostResult<std::string> list_inspections(const ListInspectionsArgs& args) {
  if (auto checked =
          check_path_arguments({{"target_dir", args.target_dir}, {"vesk_dir", args.vesk_dir}});
      !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  inspect::ListInspectionsRequest request{
      .asset_name = args.asset_name, .limit = args.limit, .changed_only = args.changed_only};
  if (args.vesk_dir) request.vesk_dir = *args.vesk_dir;
  if (args.target_dir) request.target_dir = *args.target_dir;
  auto listing = inspect::list_inspections(request);
  if (!listing) return std::unexpected(to_py_err(listing.error()));
  if (listing->backfill) {
    auto shared = shared_runtime();
    if (!shared) return std::unexpected(std::move(shared.error()));
    // Taken before the work starts, so that a Ctrl-C that came while the records were listed, or
    // before the work reaches its first query, ends it too.
    const std::stop_token interrupted = platform::process::next_host_interrupt();
    auto done = run_passing_interrupts(
        **shared, [&listing, &interrupted] { inspect::backfill_listing(*listing, interrupted); });
    if (!done) return std::unexpected(std::move(done.error()));
  }
  auto text = inspect::write_listing(*listing);
  if (!text) return std::unexpected(to_py_err(text.error()));
  return std::move(*text);
}

}  // namespace vesk::interface::py
