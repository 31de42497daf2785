#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "platform/yaml/document.h"

namespace vesk::runtime::dbt::manifest {

// Which parts of a JSON value go into the document tree.
struct ScanShape;

// A member that a record keeps, with the shape of its value.
struct ScanMember {
  std::string_view key;
  const ScanShape* shape;
};

struct ScanShape {
  enum class Kind {
    whole,   // the value with everything in it
    record,  // an object keeps only `members` (matched exactly, repeats included)
    map,     // an object keeps every member, each value of shape `values`
  };
  Kind kind = Kind::whole;
  std::span<const ScanMember> members;
  const ScanShape* values = nullptr;
};

// Builds the document tree of JSON `text` as platform::json::parse_document would, but with the
// members that `shape` leaves out skipped: each is checked as JSON and never stored. A value in a
// record or map position that is not an object is kept whole. Every node kept carries the marks
// parse_document would give it, so records read from either tree read alike, messages included.
//
// Returns nullopt when the text is not one well-formed JSON value within the tree's nesting
// limit, or uses a form this scan leaves to the full reader; the caller then reads the text with
// parse_document, whose result (its error, as a rule) stands.
std::optional<platform::yaml::Document> scan_document(std::string_view text,
                                                      const ScanShape& shape);

}  // namespace vesk::runtime::dbt::manifest
