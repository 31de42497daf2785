/*
 * Turns selector texts into a sorted list of asset names. select_assets hands each text to
 * resolve_selector, which has it parsed, cuts the pattern at its commas, intersects what the parts
 * match and widens that base along the edges. The union of the selectors then loses what the
 * excludes select. Until the last step the names are views into the graph, so the graph has to
 * stay alive and unchanged meanwhile. An error at any stage ends the call and is passed up.
 */
#include "runtime/select/select_assets.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "runtime/select/adjacency.h"
#include "runtime/select/selector.h"

namespace vesk::runtime::select {
namespace {

constexpr std::string_view label_prefix = "label:";

SelectError invalid(const char* message) {
  return SelectError{SelectError::InvalidSelector{message}};
}

// The pattern's comma-separated parts, or nothing when one of them is empty.
std::optional<std::vector<std::string_view>> split_parts(std::string_view pattern) {
  std::vector<std::string_view> parts;
  std::size_t begin = 0;
  while (true) {
    const std::size_t comma = pattern.find(',', begin);
    // Without a further comma, find gives npos, and substr cuts the overlong count down to the end
    // of the text. For "a,b" the rounds are begin 0 with comma 1 ("a"), then begin 2 with npos
    // ("b"). For "a," the second round begins at 2, the length of the text, where substr is still
    // valid and yields the empty part refused below.
    const std::string_view part = pattern.substr(begin, comma - begin);
    if (part.empty()) return std::nullopt;
    parts.push_back(part);
    if (comma == std::string_view::npos) return parts;
    begin = comma + 1;
  }
}

// The base list of a pattern: one part's matches in node order, or the intersection of several
// parts' matches sorted by bytes.
std::expected<std::vector<std::string_view>, SelectError> resolve_parts(
    const SelectionGraph& graph, std::span<const std::string_view> parts) {
  auto first = resolve_pattern(graph, parts.front());
  if (!first) return first;
  if (parts.size() == 1) return first;
  std::unordered_set<std::string_view> common(first->begin(), first->end());
  // The set only shrinks from here. Later parts are resolved even when it is already empty, so a
  // part that matches nothing is still reported.
  for (const std::string_view part : parts.subspan(1)) {
    auto matches = resolve_pattern(graph, part);
    if (!matches) return std::unexpected(std::move(matches.error()));
    const std::unordered_set<std::string_view> these(matches->begin(), matches->end());
    std::erase_if(common, [&](std::string_view name) { return !these.contains(name); });
  }
  // Parts that each match but share no node leave an empty base, which is not an error: "a,b"
  // naming two different assets selects nothing.
  std::vector<std::string_view> base(common.begin(), common.end());
  std::ranges::sort(base);
  return base;
}

}  // namespace

std::expected<std::vector<std::string_view>, SelectError> resolve_pattern(
    const SelectionGraph& graph, std::string_view part) {
  std::vector<std::string_view> matches;
  if (part.starts_with(label_prefix)) {
    const std::string_view rest = part.substr(label_prefix.size());
    if (rest.empty()) return std::unexpected(invalid(SelectError::empty_label));
    const std::size_t equals = rest.find('=');
    // Without "=", equals is npos and the key is the whole rest; the value test below is then
    // skipped.
    const std::string_view key = rest.substr(0, equals);
    for (const SelectionNode& node : graph.nodes) {
      const auto label = std::ranges::find(node.labels, key, &LabelView::first);
      if (label == node.labels.end()) continue;
      if (equals != std::string_view::npos && label->second != rest.substr(equals + 1)) continue;
      matches.push_back(node.name);
    }
    if (matches.empty()) {
      return std::unexpected(SelectError{SelectError::NotFound{std::string(part)}});
    }
    return matches;
  }
  const auto node = std::ranges::find(graph.nodes, part, &SelectionNode::name);
  if (node == graph.nodes.end()) {
    return std::unexpected(SelectError{SelectError::NotFound{std::string(part)}});
  }
  matches.push_back(node->name);
  return matches;
}

std::expected<std::unordered_set<std::string_view>, SelectError> resolve_selector(
    const SelectionGraph& graph, std::string_view selector) {
  if (selector.empty()) return std::unexpected(invalid(SelectError::empty_selector));
  auto parsed = parse_selector(selector);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const auto parts = split_parts(parsed->pattern);
  if (!parts) return std::unexpected(invalid(SelectError::empty_part));
  auto base = resolve_parts(graph, *parts);
  if (!base) return std::unexpected(std::move(base.error()));

  std::unordered_set<std::string_view> result(base->begin(), base->end());
  // Base names are views into the graph's nodes, and so is everything the walks reach (views
  // into its edges), so the result outlives the adjacency maps.
  // The edges' names are numbered once for both directions.
  std::optional<EdgeNames> names;
  const auto walk = [&](Direction direction, const SelectorDepth& depth) {
    // Numbered on the first walk only, so a selector without markers never pays for reading the
    // edges.
    if (!names) names.emplace(graph.edges);
    const Adjacency adjacency = build_adjacency(*names, direction);
    // Both walks start from the base, not from the growing result. Otherwise the downstream walk
    // would also pull in the dependents of the ancestors just added.
    for (const std::string_view name : traverse(adjacency, *base, depth)) result.insert(name);
  };
  if (parsed->ancestors) walk(Direction::upstream, *parsed->ancestors);
  if (parsed->descendants) walk(Direction::downstream, *parsed->descendants);
  return result;
}

std::expected<std::vector<std::string>, SelectError> select_assets(
    const SelectionGraph& graph, std::span<const std::string> selectors,
    std::span<const std::string> excludes) {
  std::unordered_set<std::string_view> selected;
  // Only an empty selector list means every node; selectors that resolve to an empty set leave the
  // selection empty.
  if (selectors.empty()) {
    for (const SelectionNode& node : graph.nodes) selected.insert(node.name);
  }
  for (const std::string& selector : selectors) {
    auto names = resolve_selector(graph, selector);
    if (!names) return std::unexpected(std::move(names.error()));
    selected.merge(*names);
  }
  for (const std::string& exclude : excludes) {
    auto names = resolve_selector(graph, exclude);
    if (!names) return std::unexpected(std::move(names.error()));
    for (const std::string_view name : *names) selected.erase(name);
  }
  std::vector<std::string_view> sorted(selected.begin(), selected.end());
  std::ranges::sort(sorted);
  // Copies the views into strings of their own, so the caller's list no longer depends on the
  // graph.
  return std::vector<std::string>(sorted.begin(), sorted.end());
}

}  // namespace vesk::runtime::select
