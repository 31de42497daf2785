/*
 * Gathers all documents in memory first and only then writes, so that a bad project stops the call
 * before a file is touched. For each entry the connection name links the two kinds of document: it
 * names the Connection and is what the Origin refers to. The origin file doubles as the sign that
 * the work is done, which is why it is checked first and written last.
 */
#include "interface/init/write_init_dbt_files.h"

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "interface/init/starter_documents.h"
#include "interface/init/workspace_paths.h"
#include "platform/os/atomic_file.h"
#include "platform/os/read_file.h"
#include "platform/text/lossy_utf8.h"
#include "platform/yaml/parser.h"
#include "platform/yaml/value.h"
#include "runtime/storage/local/local_files.h"

namespace vesk::interface::init {
namespace {

namespace fs = std::filesystem;
namespace yaml = platform::yaml;

constexpr std::string_view default_project_name = "my-dbt-project";

// The top-level "name" of a dbt project file when it is a text (a tagged one by its content).
std::string project_name_of(const yaml::Document& document) {
  const yaml::Value root = yaml::Value::root(document, yaml::Mode::strict);
  // A list or a lone scalar at the top has no keys to search, so it counts as a project without a
  // name.
  if (!root.is_mapping()) return std::string(default_project_name);
  std::string name(default_project_name);
  // The loop runs to the end instead of stopping at the first match, because a later "name"
  // overrides an earlier one. For example "name: shop" followed by "name: 3" gives the default,
  // since the last value is a number and not a text.
  for (std::size_t i = 0; i < root.entry_count(); ++i) {
    if (!root.key(i).key_is("name")) continue;
    const yaml::Value value = root.value(i);
    // The last of repeated keys wins, as for any map read here.
    if (value.is_scalar() && value.type() == yaml::ScalarType::string) {
      name = value.text();
    } else {
      name = default_project_name;
    }
  }
  return name;
}

std::expected<std::string, InitError> read_project_name(const DbtProjectEntry& entry) {
  const fs::path file = fs::path(entry.project_dir) / "dbt_project.yml";
  // Looked at before reading so that a missing project file is reported with its directory, while
  // a file that is there but fails to read gives the system's own text.
  if (!runtime::storage::local::status_readable(file)) {
    return std::unexpected(InitError{InitError::DbtProjectNotFound{entry.project_dir}});
  }
  auto text = platform::os::read_file(file);
  if (!text) return std::unexpected(InitError::os(text.error()));
  // Checked before parsing, so wrong encoding is reported as Io and not as a YAML mistake; the
  // name taken from this text also goes into a writer that refuses anything but UTF-8.
  if (!platform::text::is_valid_utf8(*text)) {
    return std::unexpected(InitError{InitError::Io{"file is not valid UTF-8"}});
  }
  // Values are read untyped, as dbt reads them: a tag of its own counts by its content.
  auto document = yaml::parse_single(*text, yaml::Limits{.tags_by_content = true});
  if (!document) {
    return std::unexpected(InitError{InitError::DbtProjectParse{document.error().to_string()}});
  }
  return project_name_of(*document);
}

// The entries' texts come from JSON and from UTF-8 files, so a document always writes; a failure
// would be the file's content that cannot be had, reported as such.
std::expected<std::string, InitError> document_text(
    std::expected<std::string, yaml::Error> document) {
  if (!document) return std::unexpected(InitError{InitError::Io{document.error().to_string()}});
  return std::move(*document);
}

std::expected<void, InitError> write_file(const fs::path& path,
                                          std::span<const std::string> documents) {
  if (auto replaced = platform::os::replace_file(path, join_documents(documents)); !replaced) {
    return std::unexpected(InitError::os(replaced.error()));
  }
  return {};
}

}  // namespace

std::expected<InitDbtFiles, InitError> write_init_dbt_files(
    const fs::path& base_dir, std::span<const DbtProjectEntry> entries) {
  const fs::path origin_path = origin_file(base_dir);
  // Returns before any entry is examined, so on a workspace that is already set up even an entry
  // with a missing project file causes no error.
  if (runtime::storage::local::status_readable(origin_path)) return InitDbtFiles{};

  std::vector<std::string> connections;
  std::vector<std::string> origins;
  std::set<std::string> seen;
  for (const DbtProjectEntry& entry : entries) {
    const std::string connection = connection_name(entry);
    // The second member is true only for a name not met before. Entries with the connection names
    // a, b, a give two Connection documents but three Origin documents, the third Origin referring
    // to the first entry's Connection.
    if (seen.insert(connection).second) {
      auto document = document_text(connection_document(entry));
      if (!document) return std::unexpected(std::move(document.error()));
      connections.push_back(std::move(*document));
    }
    // Done for every entry, also when its connection is a repeat, since each entry gets an Origin
    // of its own.
    auto project_name = read_project_name(entry);
    if (!project_name) return std::unexpected(std::move(project_name.error()));
    auto document = document_text(origin_document(*project_name, connection, entry.project_dir));
    if (!document) return std::unexpected(std::move(document.error()));
    origins.push_back(std::move(*document));
  }

  InitDbtFiles files;
  const fs::path connection_path = connection_file(base_dir);
  // An existing connection file may come from a call whose origin write failed. The next call then
  // keeps it, writes only the origin file and reports only that path.
  if (!connections.empty() && !runtime::storage::local::status_readable(connection_path)) {
    if (auto done = write_file(connection_path, connections); !done) {
      return std::unexpected(std::move(done.error()));
    }
    files.connection_path = connection_path;
  }
  // With no entries neither file is written, so the origin file stays absent and a later call that
  // does have entries can still write both.
  if (!origins.empty()) {
    if (auto done = write_file(origin_path, origins); !done) {
      return std::unexpected(std::move(done.error()));
    }
    files.origin_path = origin_path;
  }
  return files;
}

nlohmann::ordered_json to_json(const InitDbtFiles& files) {
  // The return type is spelled out because the two branches return different types, a null pointer
  // and a string, which could not be deduced as one.
  auto path_or_null = [](const std::optional<fs::path>& path) -> nlohmann::ordered_json {
    if (!path) return nullptr;
    return path->string();
  };
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  answer["connectionPath"] = path_or_null(files.connection_path);
  answer["originPath"] = path_or_null(files.origin_path);
  return answer;
}

}  // namespace vesk::interface::init
