#include "interface/sync/sync_proposal.h"

#include <string_view>

#include "platform/json/json_reader.h"
#include "platform/json/json_writer.h"
#include "platform/yaml/value.h"
#include "runtime/sync/sync_type.h"

namespace vesk::interface::sync {
namespace {

namespace yaml = platform::yaml;

// The value of the last member named `name` of an object; absent when there is none or `object`
// is not an object.
std::optional<yaml::Value> last_member(const yaml::Value& object, std::string_view name) {
  if (!object.is_mapping()) return std::nullopt;
  std::optional<yaml::Value> found;
  for (std::size_t i = 0; i < object.entry_count(); ++i) {
    if (object.key(i).key_is(name)) found = object.value(i);
  }
  return found;
}

// The text of a JSON string; nothing for any other value.
std::optional<std::string> string_of(const std::optional<yaml::Value>& value) {
  if (!value || !value->is_scalar() || value->type() != yaml::ScalarType::string) {
    return std::nullopt;
  }
  return std::string(value->text());
}

}  // namespace

std::string ProposalError::to_string() const {
  if (const auto* json = std::get_if<Json>(&variant)) return json->error.to_string();
  return "proposal missing _yaml field";
}

std::expected<ProposalToExecute, ProposalError> read_proposal(std::string_view text) {
  auto document = platform::json::parse_document(text);
  if (!document) return std::unexpected(ProposalError{ProposalError::Json{document.error()}});
  const yaml::Value root = yaml::Value::root(*document, yaml::Mode::strict);
  std::optional<std::string> compiled_asset_text = string_of(last_member(root, "_yaml"));
  if (!compiled_asset_text) return std::unexpected(ProposalError{ProposalError::MissingYaml{}});
  return ProposalToExecute{std::move(*compiled_asset_text)};
}

SyncProposalEvaluation SyncProposalEvaluation::of(
    const runtime::evaluate::AssetEvalResult& result) {
  SyncProposalEvaluation evaluation{.ready = result.ready};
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
