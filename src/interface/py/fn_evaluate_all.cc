/*
 * Evaluates the selected assets on the runtime the caller passes in and returns the answer as
 * text. The paths are checked before any work starts; the evaluation then runs under the interrupt
 * wrapper, and its answer is written only when both the wrapper and the evaluation succeeded.
 */
#include <expected>
#include <string>
#include <utility>

#include "interface/evaluate/evaluate_all.h"
#include "interface/py/host_functions.h"
#include "interface/py/host_interrupt.h"
#include "interface/py/path_argument.h"

namespace vesk::interface::py {

HostResult<std::string> evaluate_all(const EvaluateAllArgs& args,
                                     platform::task::Runtime& runtime) {
  if (auto checked =
          check_path_arguments({{"target_dir", args.target_dir}, {"cache_dir", args.cache_dir}});
      !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  evaluate::EvaluateAllRequest request{.target_dir = args.target_dir,
                                       .selectors = args.selectors,
                                       .excludes = args.excludes,
                                       .dry_run = args.dry_run};
  if (args.cache_dir) request.cache_dir = *args.cache_dir;
  // Ctrl-C reaches the conditions' programs as it would from the terminal (see
  // run_passing_interrupts); KeyboardInterrupt rises once they have ended.
  auto outcome = run_passing_interrupts(
      runtime, [&runtime, &request] { return evaluate::evaluate_all(runtime, request); });
  // Two results are nested here: the outer one is the wrapper's, the inner one the evaluation's.
  // The outer must be tested first, as there is no inner result to read when it failed.
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  auto& answer = *outcome;
  if (!answer) return std::unexpected(to_py_err(answer.error()));
  auto text = evaluate::write_answer(*answer);
  if (!text) return std::unexpected(to_py_err(text.error()));
  return std::move(*text);
}

}  // namespace vesk::interface::py
