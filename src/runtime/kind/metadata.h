#pragma once

#include <map>
#include <string>

#include "platform/yaml/reader.h"
#include "platform/yaml/writer.h"

namespace vesk::runtime::kind {

// Name, labels and annotations of a resource. Labels of an Asset are what label selectors match;
// annotations are carried along and written back, never interpreted. Both maps are sorted by key,
// bytewise on the UTF-8 text.
struct Metadata {
  std::string name;
  std::map<std::string, std::string> labels;
  std::map<std::string, std::string> annotations;

  // Writes one mapping: "name", then "labels" and "annotations" only when they have entries,
  // their keys in ascending order. Failures surface from the writer's finish().
  void serialize(platform::yaml::Writer& writer) const;

  // Reads metadata from a compiled asset file: the value is read leniently, whatever its mode.
  static platform::yaml::Read<Metadata> deserialize(const platform::yaml::Value& value);

  friend bool operator==(const Metadata&, const Metadata&) = default;
};

// Reads `metadata` in the value's own mode; for resource documents that is strict: `name` is a
// required string, `labels` and `annotations` are string maps that default to empty only when
// absent (null is "expected a map"), other keys are ignored. A value that is not a mapping is
// "expected struct Metadata".
platform::yaml::Read<Metadata> read_metadata(const platform::yaml::Value& value);

}  // namespace vesk::runtime::kind
