#pragma once

#include <optional>

#include "platform/json/fast_value.h"
#include "runtime/dbt/manifest/dbt_manifest.h"

namespace vesk::runtime::dbt::manifest {

// The manifest that read_dbt_manifest reads from the same JSON, read straight from a document of
// the vectorised parser, without a document tree. Nullopt wherever that reader would fail (a
// missing or mistyped field, a record field given twice), and wherever it reads a form this one
// leaves to it (a record written as an array): the caller then reads the text with it, whose
// result (its message, as a rule) stands.
std::optional<DbtManifest> read_manifest_fast(const platform::json::FastValue& root);

}  // namespace vesk::runtime::dbt::manifest
