#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "interface/init/dbt_project_entry.h"
#include "platform/yaml/error.h"

namespace vesk::interface::init {

// The starter resource documents, one line per key, each ending in "\n":
//
//   apiVersion: {resource_api_version}   apiVersion: {resource_api_version}
//   kind: Connection                     kind: Origin
//   metadata:                            metadata:
//     name: {connection name}              name: {project name}
//   spec:                                spec:
//     type: dbt                            type: DBT
//     profile: {profile}                   connection: {connection name}
//     target: {target}                     projectDir: {project directory}
//
// ("target" only when the entry has one). Every value is written as a YAML scalar that reads back
// as the same text, quoted where it would read as another value or text (": ", "#", a leading
// "&" or "*", "true", "") and double-quoted with escapes where it holds a line break, so no value
// can add a key, a document or a line. Fails only for text that is not UTF-8.
std::expected<std::string, platform::yaml::Error> connection_document(const DbtProjectEntry& entry);
std::expected<std::string, platform::yaml::Error> origin_document(std::string_view project_name,
                                                                  std::string_view connection,
                                                                  std::string_view project_dir);

// The documents of one file joined by "---\n": none before the first or after the last.
std::string join_documents(std::span<const std::string> documents);

}  // namespace vesk::interface::init
