/*
 * Converts resource metadata to and from YAML. Both ways of reading share one field table:
 * Metadata::deserialize switches the value to lenient mode and passes it to read_metadata, which
 * keeps whatever mode it is given.
 */
#include "runtime/kind/metadata.h"

#include <utility>

namespace vesk::runtime::kind {

namespace yaml = platform::yaml;

void Metadata::serialize(yaml::Writer& writer) const {
  writer.begin_mapping();
  writer.key("name");
  writer.string(name);
  if (!labels.empty()) {
    writer.key("labels");
    writer.string_map(labels);
  }
  if (!annotations.empty()) {
    writer.key("annotations");
    writer.string_map(annotations);
  }
  writer.end_mapping();
}

yaml::Read<Metadata> Metadata::deserialize(const yaml::Value& value) {
  return read_metadata(value.with_mode(yaml::Mode::lenient));
}

yaml::Read<Metadata> read_metadata(const yaml::Value& value) {
  Metadata metadata;
  auto status = yaml::read_record(
      value, "struct Metadata",
      {
          yaml::required("name", metadata.name, yaml::read_string),
          yaml::defaulted("labels", metadata.labels,
                          yaml::read_string_map<std::map<std::string, std::string>>),
          yaml::defaulted("annotations", metadata.annotations,
                          yaml::read_string_map<std::map<std::string, std::string>>),
      });
  // The field readers write straight into the local `metadata`, so a failed read may leave it
  // partly filled. Returning here drops it, and callers get a whole Metadata or an error.
  if (!status) return std::unexpected(std::move(status.error()));
  return metadata;
}

}  // namespace vesk::runtime::kind
