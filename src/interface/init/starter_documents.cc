/*
 * Builds the starter YAML documents as text in memory; nothing here touches the disk. Both public
 * builders hand a kind, a name and a list of spec entries to one shared function, which drives the
 * YAML writer, so quoting and layout are decided in one place. The finished texts are later put
 * together into one file's content by a plain join.
 */
#include "interface/init/starter_documents.h"

#include <cstddef>
#include <initializer_list>
#include <optional>

#include "platform/yaml/writer.h"
#include "runtime/kind/api_version.h"

namespace vesk::interface::init {
namespace {

using platform::yaml::LineBreaks;
using platform::yaml::Writer;

// Holds views only, so the texts behind them must live until document() has returned.
struct Entry {
  std::string_view key;
  std::optional<std::string_view> value;  // left out when absent
};

// One document: apiVersion, kind, metadata.name and the spec's entries in the order given.
std::expected<std::string, platform::yaml::Error> document(std::string_view kind,
                                                           std::string_view name,
                                                           std::initializer_list<Entry> spec) {
  // Escaped line breaks keep every value on its key's line, which the one-line-per-key layout
  // relies on.
  Writer writer(LineBreaks::escaped);
  writer.begin_document();
  writer.begin_mapping();
  writer.key("apiVersion");
  writer.string(runtime::kind::resource_api_version);
  writer.key("kind");
  writer.string(kind);
  writer.key("metadata");
  writer.begin_mapping();
  writer.key("name");
  writer.string(name);
  writer.end_mapping();
  writer.key("spec");
  writer.begin_mapping();
  for (const Entry& entry : spec) {
    // Skips the key together with its value: a target that is absent gives no "target" line, while
    // one that is present but empty is still written.
    if (!entry.value) continue;
    writer.key(entry.key);
    writer.string(*entry.value);
  }
  writer.end_mapping();
  writer.end_mapping();
  writer.end_document();
  // The result of finish() is the only one looked at, so this is where a text that could not be
  // written reaches the caller.
  return writer.finish();
}

}  // namespace

std::expected<std::string, platform::yaml::Error> connection_document(
    const DbtProjectEntry& entry) {
  // The optional string is turned into an optional view by hand, so that absence is carried
  // through to the spec entry.
  std::optional<std::string_view> target;
  if (entry.target) target = *entry.target;
  return document("Connection", connection_name(entry),
                  {{"type", "dbt"}, {"profile", entry.profile}, {"target", target}});
}

std::expected<std::string, platform::yaml::Error> origin_document(std::string_view project_name,
                                                                  std::string_view connection,
                                                                  std::string_view project_dir) {
  return document("Origin", project_name,
                  {{"type", "DBT"}, {"connection", connection}, {"projectDir", project_dir}});
}

std::string join_documents(std::span<const std::string> documents) {
  std::string text;
  for (std::size_t i = 0; i < documents.size(); ++i) {
    // Two documents "a\n" and "b\n" become "a\n---\nb\n". No line break is added before the
    // separator, so each document must end in one.
    if (i > 0) text += "---\n";
    text += documents[i];
  }
  return text;
}

}  // namespace vesk::interface::init
