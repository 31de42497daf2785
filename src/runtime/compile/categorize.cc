/*
 * Sorts loaded resources into one container per kind, moving their contents out of the documents.
 * A single set of (kind, name) pairs, shared by all kinds, detects repeats. Assets also use an
 * index from name to position, because a second one is merged instead of refused. Errors are
 * gathered over the whole input, so one run reports every duplicate.
 */
#include "runtime/compile/categorize.h"

#include <functional>
#include <variant>

namespace vesk::runtime::compile::categorize {
namespace {

// Adds a Connection, Conditions, Sync or Identity under its name unless one of that kind and
// name is there already.
template <class Map, class Spec>
void keep_first(Map& map, SeenSet& seen, std::vector<CompileError>& errors,
                std::string_view kind_text, kind::Resource<Spec>& resource, auto&& take_spec) {
  // The name is copied into the check because it is still needed as the map key below.
  if (!check_dup_collect(seen, errors, std::string(kind_text), resource.metadata.name)) return;
  // `take_spec` decides what is stored: the whole spec for most kinds, just the list of conditions
  // for Conditions.
  map.emplace(std::move(resource.metadata.name), take_spec(resource.spec));
}

}  // namespace

std::size_t KindNameHash::operator()(
    const std::pair<std::string, std::string>& key) const noexcept {
  const std::size_t first = std::hash<std::string>{}(key.first);
  const std::size_t second = std::hash<std::string>{}(key.second);
  // The shifts and the constant make the mix depend on order. A bare XOR would give 0 whenever
  // both strings are equal, and the same hash for a pair and its reverse.
  return first ^ (second + 0x9e3779b97f4a7c15ULL + (first << 6) + (first >> 2));
}

bool check_dup_collect(SeenSet& seen, std::vector<CompileError>& errors, std::string kind,
                       std::string name) {
  std::pair<std::string, std::string> key(std::move(kind), std::move(name));
  // Looked up before the insert, while `key` still owns its strings and they can be moved into the
  // error.
  if (seen.contains(key)) {
    errors.push_back(
        CompileError{CompileError::Duplicate{std::move(key.first), std::move(key.second)}});
    return false;
  }
  seen.insert(std::move(key));
  return true;
}

std::expected<CategorizedResources, CompileError> categorize(
    std::vector<kind::VeskKind> documents) {
  CategorizedResources out;
  SeenSet seen;
  std::unordered_map<std::string, std::size_t> asset_index;
  std::vector<CompileError> errors;
  const auto move_spec = [](auto& spec) { return std::move(spec); };

  for (kind::VeskKind& document : documents) {
    const std::string_view kind_text = document.kind();
    std::visit(
        [&](auto& resource) {
          using R = std::decay_t<decltype(resource)>;
          if constexpr (std::is_same_v<R, kind::VeskKind::Connection>) {
            keep_first(out.connections, seen, errors, kind_text, resource, move_spec);
          } else if constexpr (std::is_same_v<R, kind::VeskKind::Conditions>) {
            keep_first(out.conditions, seen, errors, kind_text, resource,
                       [](kind::ConditionsSpec& spec) { return std::move(spec.conditions); });
          } else if constexpr (std::is_same_v<R, kind::VeskKind::Sync>) {
            keep_first(out.syncs, seen, errors, kind_text, resource, move_spec);
          } else if constexpr (std::is_same_v<R, kind::VeskKind::Identity>) {
            keep_first(out.identities, seen, errors, kind_text, resource, move_spec);
          } else if constexpr (std::is_same_v<R, kind::VeskKind::Asset>) {
            // A position is kept rather than a pointer, since `out.assets` may reallocate as it
            // grows. `try_emplace` copies the name, which leaves the metadata whole for the move
            // below.
            const auto [at, inserted] =
                asset_index.try_emplace(resource.metadata.name, out.assets.size());
            if (inserted) {
              out.assets.push_back(
                  AssetResource{std::move(resource.metadata), std::move(resource.spec)});
            } else if (check_dup_collect(seen, errors, std::string(kind_text),
                                         resource.metadata.name)) {
              kind::AssetSpec& first = out.assets[at->second].spec;
              // The first Asset's entries are passed first; the merged list then replaces them in
              // place, so the Asset keeps its position in the output.
              first.on_drift = kind::merge_on_drift_entries(std::move(first.on_drift),
                                                            std::move(resource.spec.on_drift));
            }
          }
          // Origins play no part in resolution.
        },
        document.variant);
  }
  // Any error discards the sorted result, so callers never get a partial one.
  if (!errors.empty()) return std::unexpected(CompileError::combine(std::move(errors)));
  return out;
}

}  // namespace vesk::runtime::compile::categorize
