/*
 * Decides which stages a sync has and which step backs each one. The dry run and the execution
 * both select their stages here, so the order pre, run, post is fixed in one place.
 */
#include "runtime/sync/resolve_stages.h"

#include <algorithm>

namespace vesk::runtime::sync {

std::vector<Stage> resolve_stages(const kind::SyncSpec& spec) {
  std::vector<Stage> stages;
  if (spec.pre) stages.push_back(Stage::pre);
  stages.push_back(Stage::run);
  if (spec.post) stages.push_back(Stage::post);
  return stages;
}

std::vector<Stage> select_stages(const kind::SyncSpec& spec,
                                 const std::optional<std::vector<Stage>>& filter) {
  std::vector<Stage> stages = resolve_stages(spec);
  if (!filter) return stages;
  // Erasing from the spec's list, instead of walking the filter, keeps the order and ignores
  // repetitions: a spec with pre and run under the filter {run, post, run} gives just run.
  std::erase_if(stages, [&](Stage stage) {
    return std::find(filter->begin(), filter->end(), stage) == filter->end();
  });
  return stages;
}

const kind::SyncStep* step_for(const kind::SyncSpec& spec, Stage stage) {
  switch (stage) {
    case Stage::pre:
      // The pointer leads into `spec` and is valid only as long as that lives.
      return spec.pre ? &*spec.pre : nullptr;
    case Stage::run:
      return &spec.run;
    case Stage::post:
      return spec.post ? &*spec.post : nullptr;
  }
  return nullptr;
}

}  // namespace vesk::runtime::sync
