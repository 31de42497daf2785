#include "interface/ls/ls.h"

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/task/parallel_for.h"
#include "platform/text/ascii_case.h"
#include "runtime/compile/compiled_asset.h"
#include "runtime/compile/load_compiled.h"

namespace vesk::interface::ls {
namespace {

using runtime::compile::CompiledAsset;
using runtime::compile::CompileError;

// Below this many files, threads cost more than they save.
constexpr std::size_t min_files_in_parallel = 64;

struct KindFilter {
  bool assets = false;
  bool connections = false;
  bool conditions = false;
  bool syncs = false;
};

std::expected<KindFilter, LsError> parse_kinds(std::span<const std::string> kinds) {
  if (kinds.empty()) return KindFilter{true, true, true, true};
  KindFilter filter;
  for (const std::string& kind : kinds) {
    // ASCII lower-casing decides for these four words as full Unicode lower-casing would: the
    // only other characters that lower-case into ASCII are the Kelvin sign (to "k", in none of
    // the words) and the dotted capital I (to "i" plus a combining dot, which never matches).
    const std::string lower = platform::text::to_ascii_lower(kind);
    if (lower == "asset") {
      filter.assets = true;
    } else if (lower == "connection") {
      filter.connections = true;
    } else if (lower == "conditions") {
      filter.conditions = true;
    } else if (lower == "sync") {
      filter.syncs = true;
    } else {
      return std::unexpected(LsError{LsError::InvalidKindFilter{kind}});
    }
  }
  return filter;
}

LsAsset asset_row(std::string name, const CompiledAsset& asset) {
  LsAsset row;
  row.name = std::move(name);
  row.labels = asset.metadata.labels;
  row.upstreams = asset.spec.upstreams;
  row.auto_sync = asset.spec.auto_sync;
  for (const auto& entry : asset.spec.on_drift) {
    row.on_drift.push_back(LsOnDriftEntry{entry.conditions_ref, entry.sync_ref_name});
  }
  return row;
}

// What the listing takes of one compiled file, or why it has nothing: the file did not read
// (`read_error`) or did not parse (`parse_error`).
struct Listed {
  std::optional<CompileError> read_error;
  std::optional<std::string> parse_error;
  LsAsset row;
  std::optional<std::string> connection;
  std::vector<std::pair<std::string, std::vector<std::string>>> conditions;  // in entry order
  std::vector<std::string> syncs;
};

Listed list_one(const runtime::compile::CompiledFiles& files, std::string name,
                const KindFilter& filter) {
  Listed listed;
  auto text = files.read(name);
  if (!text) {
    listed.read_error = std::move(text.error());
    return listed;
  }
  auto asset = runtime::compile::parse_compiled_asset(*text);
  if (!asset) {
    listed.parse_error = asset.error().to_string();
    return listed;
  }
  if (filter.assets) listed.row = asset_row(std::move(name), *asset);
  if (filter.connections && asset->connection) listed.connection = asset->connection->name();
  for (const auto& entry : asset->spec.on_drift) {
    if (filter.conditions) {
      std::vector<std::string> names;
      for (const auto& condition : entry.conditions) names.push_back(condition.name());
      listed.conditions.emplace_back(entry.conditions_ref, std::move(names));
    }
    if (filter.syncs) listed.syncs.push_back(entry.sync_ref_name);
  }
  return listed;
}

}  // namespace

std::expected<LsOutput, LsError> ls(const std::filesystem::path& target_dir,
                                    std::span<const std::string> kinds) {
  auto filter = parse_kinds(kinds);
  if (!filter) return std::unexpected(std::move(filter.error()));

  auto names = runtime::compile::resolve_compiled_asset_names(target_dir, {}, {});
  if (!names) return std::unexpected(LsError{LsError::Compile{std::move(names.error())}});
  // Each file is read, parsed and reduced to what the listing shows on its own, on several
  // threads; only the rows stay, so memory holds one compiled asset per thread at a time.
  std::vector<Listed> listed(names->size());
  const runtime::compile::CompiledFiles files(target_dir);
  platform::task::parallel_for(
      names->size(), platform::task::default_parallelism(),
      [&](std::size_t i) { listed[i] = list_one(files, std::move((*names)[i]), *filter); },
      min_files_in_parallel);
  // As if read one after another: a file that does not read fails the call before any that does
  // not parse, and the first of each in name order is the one reported.
  for (Listed& one : listed) {
    if (one.read_error) return std::unexpected(LsError{LsError::Compile{*one.read_error}});
  }
  for (Listed& one : listed) {
    if (one.parse_error) return std::unexpected(LsError{LsError::Parse{*one.parse_error}});
  }

  LsOutput output;
  std::set<std::string> connections;
  std::map<std::string, std::vector<std::string>> conditions;  // the last entry's names win
  std::set<std::string> syncs;
  if (filter->assets) output.assets.reserve(listed.size());
  for (Listed& one : listed) {
    if (filter->assets) output.assets.push_back(std::move(one.row));
    if (one.connection) connections.insert(std::move(*one.connection));
    for (auto& [name, condition_names] : one.conditions) {
      conditions.insert_or_assign(std::move(name), std::move(condition_names));
    }
    for (std::string& sync : one.syncs) syncs.insert(std::move(sync));
  }
  for (const std::string& name : connections) output.connections.push_back(LsConnection{name});
  for (auto& [name, names] : conditions) {
    output.conditions.push_back(LsConditions{name, std::move(names)});
  }
  for (const std::string& name : syncs) output.syncs.push_back(LsSync{name});
  return output;
}

}  // namespace vesk::interface::ls
