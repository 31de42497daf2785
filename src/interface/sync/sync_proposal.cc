#include "interface/sync/sync_proposal.h"

#include <string_view>

#include "platform/json/json_writer.h"
#include "runtime/sync/sync_type.h"

namespace vesk::interface::sync {

SyncProposalEvaluation SyncProposalEvaluation::of(
    const runtime::evaluate::AssetEvalResult& result) {
  SyncProposalEvaluation evaluation{.ready = result.ready, .evaluation_id = result.evaluation_id};
  evaluation.conditions.reserve(result.conditions.size());
  for (const runtime::evaluate::ConditionResult& condition : result.conditions) {
    evaluation.conditions.push_back(runtime::evaluate::to_json_value(condition));
  }
  return evaluation;
}

nlohmann::json to_json_value(const SyncProposal& proposal) {
  nlohmann::json value = nlohmann::json::object();
  value["asset"] = proposal.asset;
  if (proposal.evaluation) {
    nlohmann::json evaluation = nlohmann::json::object();
    evaluation["ready"] = proposal.evaluation->ready;
    evaluation["conditions"] = proposal.evaluation->conditions;
    if (proposal.evaluation->evaluation_id) {
      evaluation["evaluationId"] = *proposal.evaluation->evaluation_id;
    }
    value["evaluation"] = std::move(evaluation);
  }
  if (proposal.stages) {
    nlohmann::json stages = nlohmann::json::array();
    for (const runtime::sync::DryRunStage& stage : *proposal.stages) {
      stages.push_back(runtime::sync::to_json_value(stage));
    }
    value["stages"] = std::move(stages);
  }
  value["syncType"] = std::string(runtime::sync::sync_type_text(runtime::sync::SyncType::sync));
  return value;
}

std::expected<std::string, platform::json::Error> write_proposals(
    const std::vector<SyncProposal>& proposals) {
  nlohmann::json array = nlohmann::json::array();
  for (const SyncProposal& proposal : proposals) {
    nlohmann::json value = to_json_value(proposal);
    value["_yaml"] = proposal.compiled_asset_text;
    array.push_back(std::move(value));
  }
  return platform::json::write_compact(array);
}

}  // namespace vesk::interface::sync
