#pragma once

#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>

#include "interface/init/dbt_project_entry.h"
#include "interface/init/init_error.h"

namespace vesk::interface::init {

// The starter files that one call wrote; none when it wrote none.
struct InitDbtFiles {
  std::optional<std::filesystem::path> connection_path;
  std::optional<std::filesystem::path> origin_path;

  bool operator==(const InitDbtFiles&) const = default;
};

// Writes the starter resource files of the dbt projects in `entries` into `base_dir`/"resources":
// "connection.yaml" with one Connection document per distinct connection name (first entry
// wins), and "origin.yaml" with one Origin document per entry, in the order given (see
// starter_documents.h).
//
// Writes at most once per workspace: when "origin.yaml" can be looked at, nothing is read or
// written and both paths are none. Every entry's "dbt_project.yml" is read before anything is
// written, so a failure there leaves the resources directory as it was:
// DbtProjectNotFound (the file cannot be looked at), Io (it cannot be read or is not UTF-8),
// DbtProjectParse (not one YAML document). The project's name is its top-level "name" when that
// is a text, else "my-dbt-project".
//
// An existing "connection.yaml" is kept and its path not reported; otherwise the files are
// written (each replaced as a whole, so a failed write leaves no part of one), the connection
// file first: a failure to write it is Io and the origin file is not written. No directory is
// created: without a resources directory the first write fails with Io.
std::expected<InitDbtFiles, InitError> write_init_dbt_files(
    const std::filesystem::path& base_dir, std::span<const DbtProjectEntry> entries);

// {"connectionPath":..,"originPath":..}, each the path's text or null, in that order.
nlohmann::ordered_json to_json(const InitDbtFiles& files);

}  // namespace vesk::interface::init
