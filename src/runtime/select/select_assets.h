#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "runtime/select/select_error.h"
#include "runtime/select/selection_graph.h"

namespace vesk::runtime::select {

// The nodes one pattern part matches. "label:key" matches the nodes carrying the label key,
// "label:key=value" those whose label key has exactly that value (split at the first "="; the
// value may be empty), in node order; any other part is an asset name, matched exactly. No match
// is SelectError::NotFound with the part ("label:" and the rest for a label part); "label:"
// alone is "label selector must not be empty". The views point into `graph`.
std::expected<std::vector<std::string_view>, SelectError> resolve_pattern(
    const SelectionGraph& graph, std::string_view part);

// The names one selector selects: its comma-separated parts intersected, widened upstream and
// downstream as its markers say. Each direction is walked once from all matched names, keeping
// each name's shortest distance, so a depth-limited marker never misses a name that any matched
// name reaches within the depth. The matched names are always selected. Checks, in order: empty
// text, markers and an empty pattern, empty comma parts, then each part in order; the first
// failure is returned. The views point into `graph`.
std::expected<std::unordered_set<std::string_view>, SelectError> resolve_selector(
    const SelectionGraph& graph, std::string_view selector);

// The union of what the selectors select (every node when there is none), less what each exclude
// selects, sorted by bytes without repeats. Selectors are resolved before excludes, each list in
// order; the first failure is returned and nothing else.
std::expected<std::vector<std::string>, SelectError> select_assets(
    const SelectionGraph& graph, std::span<const std::string> selectors,
    std::span<const std::string> excludes);

}  // namespace vesk::runtime::select
