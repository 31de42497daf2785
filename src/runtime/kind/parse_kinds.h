#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "runtime/kind/kind_error.h"
#include "runtime/kind/vesk_kind.h"

namespace vesk::runtime::kind {

// Reads the whole text of one resource file: a YAML stream of documents, each one resource.
// Returns every resource in document order, or the first error and nothing else; the documents
// after a failing one are not read. A text without any document (empty, blanks, comments) counts
// as one empty document, which fails.
//
// Each document is checked in this order, the first failure ending the call:
//   1. reading (KindError::Yaml): the document is a mapping; its `kind` entry, wherever it stands,
//      names one of the six kinds; then the other entries in the order written: `apiVersion`
//      (a string), `metadata`, `spec` by the kind's reader, every type error of the spec
//      included; then the first of those three keys that is missing;
//   2. `apiVersion` equal to resource_api_version, byte for byte
//   (KindError::UnsupportedApiVersion);
//   3. `metadata.name` not empty, then free of "/", "\", "..", "'" and "`"
//      (KindError::InvalidSpec with the kind word);
//   4. the kind's own validation, its error returned unchanged: Connection, Conditions, Origin
//      and Identity by their spec's validate(); Asset by AssetSpec::validate(); Sync by
//      SyncStep::validate on `pre` (when given), `run`, then `post` (when given).
// Keeps no state; safe to call from several threads at once.
std::expected<std::vector<VeskKind>, KindError> parse_kinds(std::string_view text);

}  // namespace vesk::runtime::kind
