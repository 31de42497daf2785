#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/json/json_error.h"
#include "runtime/evaluate/asset_eval_result.h"
#include "runtime/sync/dry_run_sync.h"

namespace vesk::interface::sync {

// The fresh evaluation shown in a proposal.
struct SyncProposalEvaluation {
  bool ready = true;
  // Each condition result as its JSON value ({"conditionName","conditionType","status"}), in the
  // evaluation's order.
  std::vector<nlohmann::json> conditions{};

  static SyncProposalEvaluation of(const runtime::evaluate::AssetEvalResult& result);
};

// What a sync of one asset would do, for the host to show and hand back to
// execute_sync_proposal.
struct SyncProposal {
  std::string asset;                  // the asset name as the compiled file is named
  std::string compiled_asset_text{};  // the compiled file exactly as read
  // Absent when the asset's connection could not be opened or its evaluation failed.
  std::optional<SyncProposalEvaluation> evaluation{};
  // The stages the sync would run; absent when the asset has no sync.
  std::optional<std::vector<runtime::sync::DryRunStage>> stages{};
};

// The proposal as a dynamic JSON value, members sorted by key at every depth:
//   {"asset", "evaluation"?: {"conditions", "ready"}, "stages"?: [{"args", "stage"}],
//   "syncType": "sync"}
// The compiled asset text is not part of it.
nlohmann::json to_json_value(const SyncProposal& proposal);

// What execute_sync_proposal reads of a proposal handed back by the host.
struct ProposalToExecute {
  std::string compiled_asset_text;  // its "_yaml"
};

// Why a proposal handed back by the host cannot be executed.
struct ProposalError {
  // The text is not JSON.
  struct Json {
    platform::json::Error error;
  };
  // The JSON is not an object holding a string "_yaml".
  struct MissingYaml {};
  std::variant<Json, MissingYaml> variant;

  // The JSON parser's message; "proposal missing _yaml field".
  std::string to_string() const;
};

// Reads the proposal text once, straight from the parsed document: "_yaml" must be a string.
// Every other member is ignored, "evaluation" too: nothing of a sync is linked to the evaluation
// that proposed it. Of a member given twice the last counts.
std::expected<ProposalToExecute, ProposalError> read_proposal(std::string_view text);

// The answer of propose_sync: one compact JSON array of the proposals in order, each with its
// compiled asset text added as "_yaml" (so "_yaml" is the first member of each and "syncType" the
// last); "[]" for none. Fails only on text that is not valid UTF-8.
std::expected<std::string, platform::json::Error> write_proposals(
    const std::vector<SyncProposal>& proposals);

}  // namespace vesk::interface::sync
