/*
 * Turns the call's arguments into a status request, runs the query and hands back its answer as
 * text. The path check, the query and the writing of the answer can each fail; the first failure
 * ends the call, so no later step runs.
 */
#include <expected>
#include <string>
#include <utility>

#include "interface/py/host_functions.h"
#include "interface/py/path_argument.h"
#include "interface/status/asset_status.h"

namespace vesk::interface::py {

// The status of every selected asset as compact JSON text.
HostResult<std::string> asset_status(const AssetStatusArgs& args) {
  if (auto checked = check_path_arguments({{"target_dir", args.target_dir},
                                           {"cache_dir", args.cache_dir},
                                           {"db_path", args.db_path},
                                           {"logs_dir", args.logs_dir},
                                           {"suspended_dir", args.suspended_dir}});
      !checked) {
    // This error goes out as it is, while those of the query and the writer pass through to_py_err
    // first.
    return std::unexpected(std::move(checked.error()));
  }
  status::AssetStatusRequest request{
      .target_dir = args.target_dir, .selectors = args.selectors, .excludes = args.excludes};
  // A path left out is not assigned, so the request keeps its own default: with only db_path
  // given, the other three stay untouched.
  if (args.cache_dir) request.cache_dir = *args.cache_dir;
  if (args.db_path) request.db_path = *args.db_path;
  if (args.logs_dir) request.logs_dir = *args.logs_dir;
  if (args.suspended_dir) request.suspended_dir = *args.suspended_dir;
  auto result = status::asset_status(request);
  if (!result) return std::unexpected(to_py_err(result.error()));
  auto text = status::write_answer(*result);
  if (!text) return std::unexpected(to_py_err(text.error()));
  return std::move(*text);
}

}  // namespace vesk::interface::py
