#pragma once

#include <string>
#include <system_error>
#include <variant>

namespace vesk::runtime::dbt {

// The error of the dbt Origin steps of compilation: the dbt runs, reading their manifests and
// the expansion into resources. Compilation carries it whole (CompileError::Dbt) and shows its
// text unchanged, so the texts are those of compilation's own failures of the same kind.
struct DbtError {
  // A manifest that could not be read. `code` keeps the kind of the operating-system failure (a
  // run that wrote no manifest is no_such_file_or_directory); `text` names the file and the
  // failure.
  struct Io {
    std::error_code code;
    std::string text;
  };
  // dbt could not be run or ended without success, or two Origins' models write one relation.
  struct OriginExpansion {
    std::string message;
  };
  // A manifest that is missing for an Origin or does not read as a dbt manifest.
  struct ManifestParse {
    std::string message;
  };
  std::variant<Io, OriginExpansion, ManifestParse> variant;

  // "failed to read assets directory: {}", "origin expansion failed: {}",
  // "manifest.json parse error: {}"
  std::string to_string() const;
};

}  // namespace vesk::runtime::dbt
