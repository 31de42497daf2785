#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/json/json_error.h"
#include "platform/yaml/reader.h"

// The parts of a dbt project's "target/manifest.json" that compilation reads. The manifest is
// dbt's own format, which differs between its schema versions; only the keys below are read, and
// every other key is ignored whatever its value, so any schema version that has these keys reads.
namespace vesk::runtime::dbt::manifest {

// The generic test behind a test node.
struct DbtTestMetadata {
  std::string name;                                        // required
  std::unordered_map<std::string, nlohmann::json> kwargs;  // defaulted: empty

  friend bool operator==(const DbtTestMetadata&, const DbtTestMetadata&) = default;
};

struct DbtDependsOn {
  // The unique ids of the nodes and sources a node depends on, in the manifest's order; repeats
  // are kept. Defaulted: empty.
  std::vector<std::string> nodes;

  friend bool operator==(const DbtDependsOn&, const DbtDependsOn&) = default;
};

// One value of "nodes": a model, a test, or any other node kind.
struct DbtNode {
  std::string unique_id;                         // required
  std::string resource_type;                     // required: "model", "test", "seed", ...
  std::string name;                              // required
  std::string package_name;                      // required, though nothing uses it
  std::vector<std::string> tags;                 // defaulted: empty
  DbtDependsOn depends_on;                       // defaulted: no dependencies
  std::optional<DbtTestMetadata> test_metadata;  // present on generic tests
  std::optional<std::string> database;
  std::optional<std::string> schema;
  std::optional<std::string> alias;  // the relation name, when it differs from `name`

  friend bool operator==(const DbtNode&, const DbtNode&) = default;
};

// One value of "sources": one table of a source.
struct DbtSource {
  std::string unique_id;          // required
  std::string name;               // required: the table's name
  std::string source_name;        // required: the source that holds the table
  std::vector<std::string> tags;  // defaulted: empty
  std::optional<std::string> database;
  std::optional<std::string> schema;
  std::optional<std::string> identifier;  // the relation name, when it differs from `name`

  friend bool operator==(const DbtSource&, const DbtSource&) = default;
};

// A whole manifest. The map keys are dbt's ids as written; nothing uses them but the iteration,
// whose order is unspecified. Of a key given twice the later entry stays.
struct DbtManifest {
  std::unordered_map<std::string, DbtNode> nodes;      // required
  std::unordered_map<std::string, DbtSource> sources;  // defaulted: empty

  friend bool operator==(const DbtManifest&, const DbtManifest&) = default;
};

// Record readers, strict. Keys are matched exactly; unknown keys are skipped unread. A missing
// required key is "missing field `{}`" (the first in declaration order), a record key given twice
// "duplicate field `{}`"; null is absence only for the optional fields (test_metadata, database,
// schema, alias, identifier) and a type error for the defaulted ones. A value that is not an
// object is "invalid type: ..., expected struct DbtManifest" (DbtNode, DbtSource, DbtDependsOn,
// DbtTestMetadata).
platform::yaml::Read<DbtManifest> read_dbt_manifest(const platform::yaml::Value& value);
platform::yaml::Read<DbtNode> read_dbt_node(const platform::yaml::Value& value);
platform::yaml::Read<DbtSource> read_dbt_source(const platform::yaml::Value& value);

// Reads manifest text as one DbtManifest: the whole text or nothing. Errors are those of the JSON
// reader (platform/json): syntax errors and the record messages above, with the line and column
// where reading stopped. Text that reads is read by the vectorised parser without a document tree
// (read_manifest_fast); any other, by a scan that keeps only the members the records read, then
// the records. A std::string is read in place when its capacity leaves room past its end (as
// platform::os's file readers leave it); other text is copied first.
std::expected<DbtManifest, platform::json::Error> parse_manifest(const std::string& text);
std::expected<DbtManifest, platform::json::Error> parse_manifest(std::string_view text);
std::expected<DbtManifest, platform::json::Error> parse_manifest(const char* text);

}  // namespace vesk::runtime::dbt::manifest
