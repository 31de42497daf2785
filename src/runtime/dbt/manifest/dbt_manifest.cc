/*
 * Turns manifest text into records by up to three routes, tried in turn. The vectorised parser
 * with read_manifest_fast goes first; text they refuse goes to a scan that keeps a reduced
 * document, and text the scan refuses is read in full for its error. The record readers here serve
 * the last two routes, while the first has readers of its own, so a change to a field has to be
 * made in both places and in the scan tables below.
 */
#include "runtime/dbt/manifest/dbt_manifest.h"

#include <cstddef>
#include <utility>

#include "platform/json/fast_value.h"
#include "platform/json/json_reader.h"
#include "platform/json/json_value.h"
#include "runtime/dbt/manifest/fast_manifest.h"
#include "runtime/dbt/manifest/manifest_scan.h"

namespace vesk::runtime::dbt::manifest {
namespace {

namespace yaml = platform::yaml;
using yaml::defaulted;
using yaml::optional;
using yaml::Read;
using yaml::read_string;
using yaml::read_string_list;
using yaml::required;
using yaml::Value;

// Which members of the manifest text the readers below look at; the scan keeps those alone.
constexpr ScanShape whole_shape{};
// The tables run from the innermost record outwards, because each holds the address of those it
// nests and they must be declared first.
constexpr ScanMember depends_on_members[] = {{"nodes", &whole_shape}};
constexpr ScanShape depends_on_shape{ScanShape::Kind::record, depends_on_members};
constexpr ScanMember test_metadata_members[] = {{"name", &whole_shape}, {"kwargs", &whole_shape}};
constexpr ScanShape test_metadata_shape{ScanShape::Kind::record, test_metadata_members};
// Must list each key that read_dbt_node reads. A key left out is dropped by the scan before the
// reader runs: a required field would then be reported missing, and an optional one would silently
// read as absent.
constexpr ScanMember node_members[] = {{"unique_id", &whole_shape},
                                       {"resource_type", &whole_shape},
                                       {"name", &whole_shape},
                                       {"package_name", &whole_shape},
                                       {"tags", &whole_shape},
                                       {"depends_on", &depends_on_shape},
                                       {"test_metadata", &test_metadata_shape},
                                       {"database", &whole_shape},
                                       {"schema", &whole_shape},
                                       {"alias", &whole_shape}};
constexpr ScanShape node_shape{ScanShape::Kind::record, node_members};
// The keys of this object are ids, not fixed names, so it is a map in which one shape applies to
// each value and the member list stays empty.
constexpr ScanShape nodes_shape{ScanShape::Kind::map, {}, &node_shape};
constexpr ScanMember source_members[] = {{"unique_id", &whole_shape},   {"name", &whole_shape},
                                         {"source_name", &whole_shape}, {"tags", &whole_shape},
                                         {"database", &whole_shape},    {"schema", &whole_shape},
                                         {"identifier", &whole_shape}};
// Kept in step with read_dbt_source in the same way as the node table with its reader.
constexpr ScanShape source_shape{ScanShape::Kind::record, source_members};
constexpr ScanShape sources_shape{ScanShape::Kind::map, {}, &source_shape};
constexpr ScanMember manifest_members[] = {{"nodes", &nodes_shape}, {"sources", &sources_shape}};
constexpr ScanShape manifest_shape{ScanShape::Kind::record, manifest_members};

// Ends a record reader: the error if reading failed, otherwise the filled record. Callers pass the
// record with std::move, so T is deduced as a plain type; an lvalue would make it a reference
// type, which Read<T> is not meant to hold.
template <class T>
Read<T> done(yaml::Status status, T&& value) {
  if (!status) return std::unexpected(std::move(status.error()));
  return std::move(value);
}

// Argument values may be of any JSON type, so they are kept as JSON values rather than converted
// to text.
Read<std::unordered_map<std::string, nlohmann::json>> read_kwargs(const Value& value) {
  return yaml::read_map<std::unordered_map<std::string, nlohmann::json>>(value,
                                                                         platform::json::to_value);
}

Read<DbtTestMetadata> read_test_metadata(const Value& value) {
  DbtTestMetadata metadata;
  auto status = yaml::read_record(value, "struct DbtTestMetadata",
                                  {required("name", metadata.name, read_string),
                                   defaulted("kwargs", metadata.kwargs, read_kwargs)});
  return done(std::move(status), std::move(metadata));
}

Read<DbtDependsOn> read_depends_on(const Value& value) {
  DbtDependsOn depends_on;
  auto status = yaml::read_record(value, "struct DbtDependsOn",
                                  {defaulted("nodes", depends_on.nodes, read_string_list)});
  return done(std::move(status), std::move(depends_on));
}

// A map of records keyed by id; of an id given twice the later record stays.
template <class T, class F>
Read<std::unordered_map<std::string, T>> read_records_by_id(const Value& value, F read_item) {
  std::unordered_map<std::string, T> records;
  // The count is asked of a mapping alone; for any other value the type error comes from
  // for_each_entry below.
  if (value.is_mapping()) records.reserve(value.entry_count());
  auto status = yaml::for_each_entry(value, "a map",
                                     [&](const Value& key, const Value& item) -> yaml::Status {
                                       // An error in a key or a record leaves through the status,
                                       // and `done` then returns it in place of the records read
                                       // so far.
                                       auto id = read_string(key);
                                       if (!id) return std::unexpected(std::move(id.error()));
                                       auto record = read_item(item);
                                       if (!record)
                                         return std::unexpected(std::move(record.error()));
                                       records.insert_or_assign(std::move(*id), std::move(*record));
                                       return {};
                                     });
  return done(std::move(status), std::move(records));
}

}  // namespace

// Fields are read straight into a local record, which `done` hands out on success alone, so a
// half-filled node never reaches the caller. The order of the list matters: with both `unique_id`
// and `name` missing, the error names `unique_id`.
Read<DbtNode> read_dbt_node(const Value& value) {
  DbtNode node;
  auto status = yaml::read_record(
      value, "struct DbtNode",
      {required("unique_id", node.unique_id, read_string),
       required("resource_type", node.resource_type, read_string),
       required("name", node.name, read_string),
       required("package_name", node.package_name, read_string),
       defaulted("tags", node.tags, read_string_list),
       defaulted("depends_on", node.depends_on, read_depends_on),
       optional("test_metadata", node.test_metadata, read_test_metadata),
       optional("database", node.database, read_string),
       optional("schema", node.schema, read_string), optional("alias", node.alias, read_string)});
  return done(std::move(status), std::move(node));
}

Read<DbtSource> read_dbt_source(const Value& value) {
  DbtSource source;
  auto status = yaml::read_record(value, "struct DbtSource",
                                  {required("unique_id", source.unique_id, read_string),
                                   required("name", source.name, read_string),
                                   required("source_name", source.source_name, read_string),
                                   defaulted("tags", source.tags, read_string_list),
                                   optional("database", source.database, read_string),
                                   optional("schema", source.schema, read_string),
                                   optional("identifier", source.identifier, read_string)});
  return done(std::move(status), std::move(source));
}

// A manifest without sources is valid and one without nodes is not: {"nodes": {}} gives an empty
// manifest, while {"sources": {}} fails for the missing `nodes`.
Read<DbtManifest> read_dbt_manifest(const Value& value) {
  DbtManifest manifest;
  auto status = yaml::read_record(
      value, "struct DbtManifest",
      {required("nodes", manifest.nodes,
                [](const Value& v) { return read_records_by_id<DbtNode>(v, read_dbt_node); }),
       defaulted("sources", manifest.sources, [](const Value& v) {
         return read_records_by_id<DbtSource>(v, read_dbt_source);
       })});
  return done(std::move(status), std::move(manifest));
}

namespace {

// The manifest of text that the vectorised parser and read_manifest_fast do not take.
std::expected<DbtManifest, platform::json::Error> parse_exactly(std::string_view text) {
  auto document = scan_document(text, manifest_shape);
  // Text the scan does not take is read in full, which gives the reader's own error.
  if (!document) return platform::json::read_text(text, read_dbt_manifest);
  // The reduced document goes through the same reader as a full one, so required, repeated and
  // mistyped fields are judged by the same rules.
  auto manifest = read_dbt_manifest(Value::root(*document, yaml::Mode::strict));
  // The reader's error is wrapped in the JSON error type, so callers see one error type whichever
  // route was taken.
  if (!manifest) {
    return std::unexpected(
        platform::json::Error{platform::json::Error::Read{std::move(manifest.error())}});
  }
  return std::move(*manifest);
}

std::expected<DbtManifest, platform::json::Error> parse(std::string_view text,
                                                        std::size_t capacity) {
  // `capacity` tells the parser how much room lies behind the start of the text. The document
  // stays alive while its root is read, and the records hold copies, so they may outlive it.
  if (auto document = platform::json::FastDocument::parse(text, capacity)) {
    // A refusal carries no reason. The text is then read again from the start, which costs time
    // but yields either the manifest or a proper error.
    if (auto manifest = read_manifest_fast(document->root())) return std::move(*manifest);
  }
  return parse_exactly(text);
}

}  // namespace

// Passes the string's real capacity: 1000 characters in a buffer of 1100 leave 100 bytes that the
// parser may count on. Cutting the spare room off before the call would lead to a copy.
std::expected<DbtManifest, platform::json::Error> parse_manifest(const std::string& text) {
  return parse(text, text.capacity());
}

// A view says nothing about the memory past its end, so its size is given as the capacity and no
// spare room is claimed.
std::expected<DbtManifest, platform::json::Error> parse_manifest(std::string_view text) {
  return parse(text, text.size());
}

// Without this overload a string literal would be ambiguous, as it converts equally well to
// std::string and to std::string_view. The text must be non-null and end in a zero byte, which
// sets its length.
std::expected<DbtManifest, platform::json::Error> parse_manifest(const char* text) {
  return parse_manifest(std::string_view(text));
}

}  // namespace vesk::runtime::dbt::manifest
