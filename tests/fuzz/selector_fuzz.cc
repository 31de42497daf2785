// Feeds arbitrary selector texts to the selector grammar and to selection over a small graph
// (labels, a cycle, a name holding "+", an edge whose end is no node). The input is one selector
// per line; a line starting with "!" is an exclude. Besides the crash check: a parsed selector
// written back in its plain form parses to itself, a deeper marker never selects less, and the
// selection is sorted without repeats.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz_check.h"
#include "runtime/select/select_assets.h"
#include "runtime/select/selection_graph.h"
#include "runtime/select/selector.h"

namespace {

using namespace vesk::runtime::select;
using vesk::fuzz::require;

// Labels as selection reads them: each key once, in any order.
const std::vector<LabelView> no_labels;
const std::vector<LabelView> team_data{{"tier", "1"}, {"team", "data"}};
const std::vector<LabelView> team_empty{{"team", ""}};
const std::vector<LabelView> tier_equals{{"tier", "1=2"}};

// a -> b -> c -> d -> b (a cycle), a -> e -> d, x -> a where x is no node, d -> "a+b".
const std::vector<SelectionEdge> edges{{"a", "b"}, {"b", "c"}, {"c", "d"}, {"d", "b"},
                                       {"a", "e"}, {"e", "d"}, {"x", "a"}, {"d", "a+b"}};

SelectionGraph make_graph() {
  SelectionGraph view;
  view.nodes = {{"a", team_data}, {"b", team_empty},  {"c", tier_equals}, {"d", no_labels},
                {"e", team_data}, {"a+b", no_labels}, {"1", no_labels}};
  view.edges = edges;
  return view;
}

const SelectionGraph graph = make_graph();

std::string depth_text(const SelectorDepth& depth) {
  if (const auto* limited = std::get_if<SelectorDepth::Limited>(&depth.variant)) {
    return std::to_string(limited->count);
  }
  return "";
}

// The plain form of a parsed selector: its markers with their counts in decimal.
std::string plain_form(const ParsedSelector& parsed) {
  std::string text;
  if (parsed.ancestors) text += depth_text(*parsed.ancestors) + "+";
  text += parsed.pattern;
  if (parsed.descendants) text += "+" + depth_text(*parsed.descendants);
  return text;
}

// One more edge of reach on each limited marker.
ParsedSelector deeper(ParsedSelector parsed) {
  for (std::optional<SelectorDepth>* marker : {&parsed.ancestors, &parsed.descendants}) {
    if (!*marker) continue;
    auto* limited = std::get_if<SelectorDepth::Limited>(&(*marker)->variant);
    if (limited != nullptr && limited->count < std::numeric_limits<std::uint64_t>::max()) {
      ++limited->count;
    }
  }
  return parsed;
}

void check_selector(const std::string& text) {
  (void)extract_model_name(text);
  auto parsed = parse_selector(text);
  auto selected = resolve_selector(graph, text);
  if (!parsed) {
    require(!selected.has_value(), "a selector that does not parse selects nothing");
    return;
  }
  const std::string plain = plain_form(*parsed);
  auto again = parse_selector(plain);
  require(again.has_value() && *again == *parsed, "a selector's plain form parses to itself",
          plain);
  if (!selected) return;
  auto wider = resolve_selector(graph, plain_form(deeper(*parsed)));
  require(wider.has_value(), "a deeper marker resolves where the shallower one does");
  for (const std::string_view name : *selected) {
    require(wider->contains(name), "a deeper marker never selects less", name);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> selectors;
  std::vector<std::string> excludes;
  std::size_t begin = 0;
  while (begin <= text.size() && selectors.size() + excludes.size() < 16) {
    const std::size_t end = std::min(text.find('\n', begin), text.size());
    const std::string_view line = text.substr(begin, end - begin);
    if (line.starts_with('!')) {
      excludes.emplace_back(line.substr(1));
    } else {
      selectors.emplace_back(line);
    }
    begin = end + 1;
  }
  for (const std::string& selector : selectors) check_selector(selector);
  for (const std::string& exclude : excludes) check_selector(exclude);

  auto names = select_assets(graph, selectors, excludes);
  if (names) {
    require(std::ranges::is_sorted(*names) && std::ranges::adjacent_find(*names) == names->end(),
            "a selection is sorted without repeats");
  }
  return 0;
}
