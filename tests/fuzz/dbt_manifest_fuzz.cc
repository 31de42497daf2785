// Feeds arbitrary bytes to the hand-written manifest scan (its JSON cursor included), checked
// against the full JSON reader on the same text:
// - scanning with everything kept builds, whenever it takes the text, the very tree that the full
//   reader builds: the same nodes with the same texts, types and positions;
// - a manifest read through the scan reads as through the full reader: the same records, or the
//   same error message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/json/json_reader.h"
#include "platform/yaml/document.h"
#include "platform/yaml/value.h"
#include "runtime/dbt/manifest/dbt_manifest.h"
#include "runtime/dbt/manifest/manifest_scan.h"

namespace {

namespace yaml = vesk::platform::yaml;
using namespace vesk::runtime::dbt::manifest;
using vesk::fuzz::require;

std::string describe_marks(const yaml::Node& node) {
  return std::to_string(node.start.line) + ":" + std::to_string(node.start.column) + "-" +
         std::to_string(node.end.line) + ":" + std::to_string(node.end.column);
}

void require_same_tree(const yaml::Document& scanned, yaml::NodeId a, const yaml::Document& full,
                       yaml::NodeId b) {
  const yaml::Node& x = scanned.node(a);
  const yaml::Node& y = full.node(b);
  require(x.kind == y.kind && x.style == y.style && x.type == y.type && x.text == y.text &&
              x.count == y.count,
          "the scan keeps each node as the full reader reads it", x.text);
  require(x.start == y.start && x.end == y.end, "the scan gives each node the full reader's marks",
          describe_marks(x) + " against " + describe_marks(y));
  if (x.kind == yaml::NodeKind::scalar) return;
  const auto xs = scanned.children(x);
  const auto ys = full.children(y);
  for (std::size_t i = 0; i < xs.size(); ++i) require_same_tree(scanned, xs[i], full, ys[i]);
}

// What a manifest text reads as: the records, or the error's text.
std::string outcome(const std::expected<DbtManifest, vesk::platform::json::Error>& result) {
  if (!result) return "error: " + result.error().to_string();
  return "manifest";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  static constexpr ScanShape whole{};
  if (auto scanned = scan_document(text, whole)) {
    auto full = vesk::platform::json::parse_document(text);
    require(full.has_value(), "the full reader takes every text the scan takes");
    require(scanned->has_root() && full->has_root() && scanned->from_json() == full->from_json(),
            "both trees have a root");
    require_same_tree(*scanned, scanned->root(), *full, full->root());
  }

  auto through_scan = parse_manifest(text);
  auto through_reader = vesk::platform::json::read_text(text, read_dbt_manifest);
  require(outcome(through_scan) == outcome(through_reader),
          "a manifest reads alike through the scan and the full reader",
          outcome(through_scan) + " against " + outcome(through_reader));
  if (through_scan) {
    require(*through_scan == *through_reader, "the scan reads the full reader's records");
  }
  return 0;
}
